// Access and error line building over arbitrary records: cleaning, cutting, host and path
// joining, folding of not-found runs; every line must keep the five-field shape.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace {

using velmora::core::Clock;
using velmora::core::LogRecord;

[[noreturn]] void Broken(const char* what, const std::string& line) {
  std::fprintf(stderr, "%s in line: ", what);
  for (unsigned char c : line) std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned char c1 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    std::size_t n;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
      n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
      n = 4;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k)
      if (!cont(i + k)) return false;
    i += n;
  }
  return true;
}

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The folding memory of the access log as the lines written so far define it.
struct Folding {
  std::string ip;
  int status = 0;
};

void CheckLine(const std::string& line, const LogRecord& r, bool access, int status) {
  if (line.empty() || line.back() != '\n') Broken("no line end", line);
  const std::string_view body(line.data(), line.size() - 1);
  for (unsigned char c : body)
    if (c < 32) Broken("control character", line);
  if (!ValidUtf8(line)) Broken("invalid UTF-8", line);
  const auto fields = Split(body, '|');
  if (fields.size() != 5) Broken("not five fields", line);

  if (fields[0] != velmora::core::TimeStamp(r.Time)) Broken("time stamp", line);
  if (status > 0 && fields[2] != std::to_string(status)) Broken("status field", line);

  // The URL field: cut when there is no host; otherwise host and path joined and normalised.
  const std::string& url = fields[3];
  if (r.Host.empty()) {
    // 65 characters of at most 4 bytes (an invalid byte becomes a 3-byte U+FFFD) and "...".
    if (url.size() > 65 * 4 + 3) Broken("URL not cut", line);
  } else if (r.Host.find_first_of("/?") == std::string::npos) {
    // Host "." with URL "/" or "": nothing is left, which a slash path writes as ".".
    const std::string path = url.substr(0, url.find('?'));
    const auto steps = path == "." ? std::vector<std::string>() : Split(path, '/');
    bool leading = true;  // ".." may only open a path that cannot go further up
    for (const auto& step : steps) {
      if (step.empty() || step == ".") Broken("path not normalised", line);
      if (step == "..") {
        if (!leading) Broken("\"..\" inside the path", line);
      } else {
        leading = false;
      }
    }
  }

  // The list: ws, uid, err, agent, each at most once and in this order.
  const auto items = fields[4].empty() ? std::vector<std::string>() : Split(fields[4], ',');
  static constexpr std::string_view kKeys[] = {"ws=", "uid=", "err=", "agent="};
  std::size_t next = 0;
  std::string ws, uid, err, agent;
  bool has_agent = false;
  for (const auto& item : items) {
    while (next < 4 && !item.starts_with(kKeys[next])) ++next;
    if (next == 4) Broken("unknown or repeated list item", line);
    std::string value = item.substr(kKeys[next].size());
    if (value.empty()) Broken("empty list item", line);
    switch (next) {
      case 0:
        ws = value;
        break;
      case 1:
        uid = value;
        break;
      case 2:
        err = value;
        break;
      case 3:
        agent = value, has_agent = true;
        break;
    }
    ++next;
  }
  if (ws != (r.WS > 0 ? std::to_string(r.WS) : "")) Broken("ws item", line);
  if (uid != (r.UID > 0 ? std::to_string(r.UID) : "")) Broken("uid item", line);
  if (status > 0) {
    if (err != velmora::core::StatusText(status)) Broken("err item of a status", line);
  } else if (err.empty() != r.Message.empty()) {
    Broken("err item of a message", line);
  }
  if (has_agent && r.Agent.empty()) Broken("agent item without an agent", line);
  if (!access && !has_agent && !r.Agent.empty() && !r.Agent.starts_with("Mozilla/"))
    Broken("agent item missing on an error line", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  velmora::core::Logger logger;  // no file: lines are built and returned
  Folding folding;
  for (int n = 0; n < 8 && in.remaining_bytes() > 0; ++n) {
    const bool access = in.ConsumeBool();
    LogRecord r;
    // Few distinct addresses, so that runs of the same client occur.
    r.IP = in.ConsumeBool()
               ? std::string(1, static_cast<char>('a' + in.ConsumeIntegralInRange(0, 2)))
               : in.ConsumeRandomLengthString(48);
    r.Status = in.ConsumeBool() ? in.PickValueInArray({0, 200, 401, 404, 404, 429, 500, 777, -3})
                                : in.ConsumeIntegral<int>();
    r.WS = in.ConsumeIntegral<std::int32_t>();
    r.UID = in.ConsumeIntegral<std::int32_t>();
    r.Time = Clock::from_time_t(in.ConsumeIntegralInRange<std::int64_t>(0, 4102444800));
    r.Host = in.ConsumeRandomLengthString(64);
    r.Method = in.ConsumeRandomLengthString(16);
    r.Agent = in.ConsumeRandomLengthString(256);
    r.Message = in.ConsumeRandomLengthString(256);
    r.URL = in.ConsumeRandomLengthString(512);

    int status = r.Status;
    bool dropped = false;
    if (access) {
      if (status == 404 && r.IP == folding.ip) {
        dropped = folding.status == 429;
        status = 429;
      }
      if (!dropped) folding = {r.IP, status};
    }
    const std::string line = logger.Write(r, access);
    if (dropped != line.empty()) Broken(dropped ? "folded line written" : "line dropped", line);
    if (!dropped) CheckLine(line, r, access, status);
  }
  return 0;
}
