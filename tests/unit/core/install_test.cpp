// The installation dialogue fed through standard input.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/install.h"
#include "core/lang.h"
#include "support/tempdir.h"

namespace velmora::core {
namespace {

using testing::ReadText;
using testing::TempDir;

// Runs fn in the folder with the given console input, capturing the console output.
template <class Fn>
std::string WithConsole(const std::filesystem::path& dir, const std::string& input, Fn fn) {
  // A function-local static runs its initialiser once, on the first call. The language stays
  // loaded after that, and the tests compare the console output with its Russian texts.
  static bool lang = [] { return LangInit(EmbeddedTree(), "langs/russian.lng").has_value(); }();
  EXPECT_TRUE(lang);
  auto old_dir = std::filesystem::current_path();
  // The dialogue takes no folder argument; the tests look for its files in dir, so it has to run
  // with dir as the current folder.
  std::filesystem::current_path(dir);
  std::istringstream in(input);
  std::ostringstream out;
  // Both streams read and write through buffers that live in this function, so the old buffers
  // must be put back before it returns, or std::cin and std::cout would point at destroyed
  // objects.
  auto* old_in = std::cin.rdbuf(in.rdbuf());
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  fn();
  std::cin.rdbuf(old_in);
  std::cout.rdbuf(old_out);
  // Some inputs run out during the dialogue; that end-of-input state must not carry over to the
  // next run.
  std::cin.clear();
  std::filesystem::current_path(old_dir);
  return out.str();
}

Config ReadConfig(const std::filesystem::path& dir) {
  // A file that doesn't parse fails the test here, and the caller goes on with a default Config
  // instead of reading an empty result.
  auto c = ParseConfig(ReadText(dir / "config.yaml"));
  EXPECT_TRUE(c.has_value());
  return c.value_or(Config{});
}

TEST(Install, DefaultsWriteConfigFilesAndFolders) {
  TempDir dir;
  Status st;
  // Two empty lines, one for the host and one for the port, take both defaults.
  std::string out = WithConsole(dir.Path(), "\n\n", [&] { st = Install(); });
  ASSERT_TRUE(st) << st.error().Message();
  // The two prompts stand on one line because the typed line feeds come from the input and are not
  // echoed into the captured output.
  EXPECT_EQ(out,
            "============================\nУстановка системы\n============================\n"
            "Хост (по умолчанию, localhost): Порт (по умолчанию, 5101): ");
  Config c = ReadConfig(dir.Path());
  EXPECT_EQ(c.port, 5101);
  // The default host is stored with the port added to it.
  EXPECT_EQ(c.host, "localhost:5101");
  EXPECT_EQ(c.jwt.size(), 32u);
  EXPECT_EQ(c.salt.size(), 16u);
  // The secrets are random, so only their length and alphabet can be checked: finding no character
  // outside IDAlphabet gives npos.
  EXPECT_EQ(c.jwt.find_first_not_of(IDAlphabet), std::string::npos);
  EXPECT_EQ(c.salt.find_first_not_of(IDAlphabet), std::string::npos);
  // The key order of the file is port, host, jwt, salt.
  std::string yaml = ReadText(dir / "config.yaml");
  EXPECT_LT(yaml.find("port"), yaml.find("host"));
  EXPECT_LT(yaml.find("host"), yaml.find("jwt"));
  EXPECT_LT(yaml.find("jwt"), yaml.find("salt"));

  struct stat st_config {};
  ASSERT_EQ(::stat((dir / "config.yaml").c_str(), &st_config), 0);
  // The mask drops the file type bits, leaving read and write for the owner.
  EXPECT_EQ(st_config.st_mode & 0777, 0600u);
  // Everything is its owner's alone.
  namespace fs = std::filesystem;
  for (const char* f : {"tls.txt", "ws.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
    EXPECT_EQ(fs::file_size(dir / f), 0u);
    EXPECT_EQ(fs::status(dir / f).permissions() & fs::perms::all, fs::perms(0600)) << f;
  }
  for (const char* d : {"tmp", "log", "archive", ".well-known", "ws"}) {
    EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    EXPECT_EQ(fs::status(dir / d).permissions() & fs::perms::all, fs::perms(0700)) << d;
  }
}

TEST(Install, HostAndPortAnswers) {
  struct Case {
    std::string input;
    bool ok;
    std::string host;
    std::int64_t port;
  };
  // Only the exact text "localhost" gets the port added: "LOCALHOST" stays as typed. Blanks around
  // an answer are dropped, and the host ends at the first blank, so "extra" is lost. For the port,
  // 70000 is accepted, while "abc", -1 and 4294967296 (2 to the power of 32) make the installation
  // fail.
  const Case cases[] = {
      {"LOCALHOST\n\n", true, "LOCALHOST", 5101},
      {"support.example.com\n8080\n", true, "support.example.com", 8080},
      {"localhost\n70000\n", true, "localhost:70000", 70000},
      {"  desk.example.org  extra\n 9000 \n", true, "desk.example.org", 9000},
      {"\nabc\n", false, "", 0},
      {"\n-1\n", false, "", 0},
      {"\n4294967296\n", false, "", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Status st;
    WithConsole(dir.Path(), c.input, [&] { st = Install(); });
    EXPECT_EQ(st.has_value(), c.ok) << c.input;
    if (!c.ok) {
      // A refused port must leave nothing behind, so the answers have to be settled before the
      // first file is written.
      EXPECT_FALSE(std::filesystem::exists(dir / "config.yaml")) << c.input;
      EXPECT_FALSE(std::filesystem::exists(dir / "ws.txt")) << c.input;
      continue;
    }
    Config cfg = ReadConfig(dir.Path());
    EXPECT_EQ(cfg.host, c.host) << c.input;
    EXPECT_EQ(cfg.port, c.port) << c.input;
  }
}

TEST(Install, AdministratorDialogue) {
  struct Case {
    std::string input;
    bool ok;
    std::string login, password;
    std::string messages;  // the refusals printed, in order
  };
  const std::string short_pw = "В пароле должно быть не менее 6 символов\n";
  const std::string mismatch = "Пароли не совпадают\n";
  // The lines are login, password, repetition. After a short password the password is asked again,
  // but not the login. After a mismatch only the repetition is asked again: "secret1", "other11",
  // "secret1" succeeds with the first password kept. Length is counted in characters without the
  // outer blanks: "абвгд" has 10 bytes but 5 letters and is refused, "абвгде" has 6 and passes.
  const Case cases[] = {
      {"\nsecret1\nsecret1\n", true, "admin", "secret1", ""},
      {"boss\n12345\n123456\n123456\n", true, "boss", "123456", short_pw},
      {"\n   abcdef   \nabcdef\n", true, "admin", "abcdef", ""},
      {"\nабвгде\nабвгде\n", true, "admin", "абвгде", ""},
      {"\nабвгд\nабвгдеж\nабвгдеж\n", true, "admin", "абвгдеж", short_pw},
      {"\nselbni5\ncuwld32\nnlqcoo3\n", true, "admin", "secret1", mismatch},
      {"\nsecret1\n", false, "", "", ""},  // input ends: the dialogue ends instead of looping
  };
  for (const auto& c : cases) {
    TempDir dir;
    Result<AdminAnswers> r;
    std::string out = WithConsole(dir.Path(), c.input, [&] { r = AskAdministrator(); });
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    // Without a value there are no answers to look at, so the checks below are skipped.
    if (!c.ok) continue;
    EXPECT_EQ(r->login, c.login);
    EXPECT_EQ(r->password, c.password);
    // Comparing the two truths checks both ways: the message is printed when the case lists it and
    // absent when it doesn't.
    EXPECT_EQ(out.find(short_pw) != std::string::npos, c.messages == short_pw) << out;
    EXPECT_EQ(out.find(mismatch) != std::string::npos, c.messages == mismatch) << out;
    EXPECT_NE(out.find("Пароль (не менее 6 символов): "), std::string::npos);
  }
}

TEST(Config, ParsingKeepsDefaultsAndIgnoresUnknownKeys) {
  auto c = ParseConfig("port: 8080\nhost: h\nextra: 1\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->port, 8080);
  EXPECT_EQ(c->host, "h");
  EXPECT_EQ(c->jwt, "");
  // Keys missing from the text keep the values a Config starts with; "extra" is passed over
  // without an error.
  EXPECT_EQ(c->appid, "velmora-helpdesk-id");
  EXPECT_EQ(c->appid.size(), 19u);
  EXPECT_EQ(c->maxbody, 128ll << 20);
  auto empty = ParseConfig("");
  ASSERT_TRUE(empty);
  // The port has no default at this level: 5101 is offered by the installation dialogue, not by
  // the parser.
  EXPECT_EQ(empty->port, 0);
  // A value of the wrong kind, broken YAML and a top level that isn't a mapping are all errors,
  // while an empty text is not.
  EXPECT_FALSE(ParseConfig("port: [1, 2]\n"));
  EXPECT_FALSE(ParseConfig("port: 1\n  bad: : :\n"));
  EXPECT_FALSE(ParseConfig("- a list\n"));
}

TEST(Config, InstanceNameAndWorkspacePaths) {
  // The configuration is shared by the whole process, so the current one is put back after the two
  // checks.
  Config saved = Cfg();
  Config c;
  c.host = "support.example.com";
  SetConfig(c);
  // The name takes the host up to its first dot: "support.example.com" gives "support".
  // "localhost:5101" has no dot and is used whole, port included.
  EXPECT_EQ(InstanceName(), "support-velmora");
  c.host = "localhost:5101";
  SetConfig(c);
  EXPECT_EQ(InstanceName(), "localhost:5101-velmora");
  SetConfig(saved);
  SetAppDir("/data");
  EXPECT_EQ(WSPath(12, "app.db"), std::filesystem::path("/data/ws/12/app.db"));
}

}  // namespace
}  // namespace velmora::core
