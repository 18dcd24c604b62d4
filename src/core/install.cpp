// The installation dialogue: configuration and folders (part A), the administrator (part B).
#include "core/install.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>

#include "core/app.h"
#include "core/file.h"
#include "core/format.h"
#include "core/lang.h"
#include "core/platform.h"
#include "core/random.h"

namespace velmora::core {
namespace fs = std::filesystem;

namespace {

// Flushes on each call because prompts end without a line break and could otherwise stay in the
// buffer while the program waits for the answer.
void Out(std::string_view text) {
  std::cout << text;
  std::cout.flush();
}

// Reads a password line: echo off on a terminal, the read error reported, an empty line after.
Result<std::string> ReadPassword(std::string_view key) {
  Out(GetPars(key) + ": ");
  auto line = platform::ReadLineNoEcho();
  if (!line) Out(line.error().Message() + "\n");
  Out("\n");
  if (!line) return std::unexpected(line.error());
  return std::string(TrimSpace(*line));
}

// An existing file keeps its content, so running the installation again does not empty it.
Status CreateFileIfMissing(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  return WriteFileAtomic(path, "", kPrivateFile);
}

}  // namespace

std::size_t CountRunes(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so one byte is counted per
  // character: "пароль" has 12 bytes and gives 6. The text is not checked for validity.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string input(std::string_view key, std::string_view def) {
  Out(GetPars(key, std::string(def)) + ": ");
  std::string line;
  if (!std::getline(std::cin, line)) {
    // At the end of input the stream stays in a failed state; clearing it lets the next prompt try
    // to read again.
    std::cin.clear();
    return std::string(def);
  }
  std::string_view word = TrimSpace(line);
  // Without a blank, find_first_of gives npos and substr keeps the whole word; "my host" becomes
  // "my".
  word = word.substr(0, word.find_first_of(" \t"));
  return word.empty() ? std::string(def) : std::string(word);
}

Status Install() {
  const std::string bar(28, '=');
  Out(bar + "\n" + GetPars("sysinstall") + "\n" + bar + "\n");
  std::string host = input("gethost", "localhost");
  std::string port_text = input("getport", "5101");

  std::uint32_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so the end is compared too: "5101x"
  // parses as 5101 but is refused as invalid syntax.
  if (ec != std::errc() || end != port_text.data() + port_text.size())
    return Failf("strconv.ParseUint: parsing \"%s\": %s", port_text,
                 ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
  // Only the local name gets the port, as in "localhost:5101"; any other host is stored as typed.
  if (host == "localhost") host += ":" + port_text;

  Config config;
  config.port = port;
  config.host = host;
  // The session signing key: 32 characters of the alphabet, 160 bits.
  config.jwt = RandomID(32);
  config.salt = RandomID(16);

  fs::path dir = fs::current_path();
  // Gathers the steps that can fail, so that the clean-up after the first failure stands in one
  // place.
  auto write_all = [&]() -> Status {
    if (auto st = WriteFileAtomic(dir / ConfigFile, ConfigYAML(config), kPrivateFile); !st)
      return st;
    for (const char* name : {"tls.txt", "ws.txt"})
      if (auto st = CreateFileIfMissing(dir / name); !st) return st;
    for (const char* name : {"tmp", "log", "archive", ".well-known", "ws"})
      if (auto st = CreateDir(dir / name); !st) return st;
    return {};
  };
  if (auto st = write_all(); !st) {
    // The error code overload keeps a failed removal from throwing, so the caller gets the write
    // error. Other files and folders already created stay.
    std::error_code ignore;
    fs::remove(dir / ConfigFile, ignore);
    return st;
  }
  return {};
}

Result<AdminAnswers> AskAdministrator() {
  AdminAnswers a;
  a.login = input("getlogin", "admin");
  for (;;) {
    auto pass = ReadPassword("getpass");
    // Input that is closed for good would ask forever; end the installation instead.
    if (!pass) return std::unexpected(pass.error());
    // Characters count, not bytes, and ReadPassword has already trimmed the ends, so outer blanks
    // do not help to reach six.
    if (CountRunes(*pass) >= 6) {
      a.password = std::move(*pass);
      break;
    }
    Out("В пароле должно быть не менее 6 символов\n");
  }
  // A mismatch asks only for the repetition again; the first password stands.
  for (;;) {
    auto again = ReadPassword("getpassrep");
    if (!again) return std::unexpected(again.error());
    if (*again == a.password) break;
    Out("Пароли не совпадают\n");
  }
  return a;
}

}  // namespace velmora::core
