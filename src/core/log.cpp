// The three log files, the pipe-separated access and error lines, console lines and alerts.
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <source_location>
#include <vector>

#include "core/app.h"
#include "core/platform.h"

namespace velmora::core {
namespace {

// Agent and URL keep their first character at byte offset kCutOffset or later, then "...".
constexpr std::size_t kCutOffset = 64;

std::array<Logger, 3>& Loggers() {
  static std::array<Logger, 3> loggers;
  return loggers;
}

// Filled at start-up only, read afterwards without a lock.
std::vector<IAlert*>& Sinks() {
  static std::vector<IAlert*> sinks;
  return sinks;
}

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t Utf8Length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Replaces "|", "," and control characters with "_" so a value cannot split a field or a line;
// with cut, stops after the first character that starts at byte offset 64 or later and appends
// "...". A byte that is not valid UTF-8 counts as one character and is written as U+FFFD, so the
// log stays valid UTF-8.
std::string Clean(std::string_view text, bool cut) {
  std::string out;
  out.reserve(text.size() < kCutOffset + 8 ? text.size() : kCutOffset + 8);
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::string_view rest = text.substr(offset);
    std::size_t n = Utf8Length(rest);
    unsigned char c = static_cast<unsigned char>(rest[0]);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else if (n == 1 && (c == '|' || c == ',' || c < 32)) {
      out += '_';
    } else {
      out.append(rest.substr(0, n));
    }
    if (cut && offset >= kCutOffset) {
      out += "...";
      break;
    }
    offset += n;
  }
  return out;
}

// A desktop browser's User-Agent is reduced to its platform description in brackets.
std::string_view ShortAgent(std::string_view agent) {
  if (!agent.starts_with("Mozilla/")) return agent;
  auto open = agent.find('(');
  if (open == std::string_view::npos) return agent;
  // The first ")" after the first "("; an agent with ")" only before "(" stays as it is.
  auto close = agent.find(')', open + 1);
  if (close == std::string_view::npos) return agent;
  return agent.substr(open + 1, close - open - 1);
}

// Lexical normalisation of a slash path: doubled slashes, "." and ".." steps and a trailing
// slash are removed; ".." that cannot go up stays at the start of a relative path.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) return ".";
  return out;
}

// The URL field: the host and the request path joined and normalised. Only the path is
// normalised; the query after "?" is kept as written, since slashes and dots in query values
// are data, not steps.
std::string UrlField(std::string_view host, std::string_view url) {
  std::string cleaned = Clean(url, true);
  if (host.empty()) return cleaned;
  std::string_view path = cleaned;
  std::string_view query;
  if (auto q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q);
    path = path.substr(0, q);
  }
  std::string joined = Clean(host, false);
  joined += '/';
  joined.append(path);
  std::string out = CleanPath(joined);
  out.append(query);
  return out;
}

// Writes the whole text to the descriptor with one write call (retried only when a signal
// interrupted it before anything was written); returns the error text, empty on success.
std::string WriteOnce(int fd, std::string_view text) {
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platform::LastErrorText();
  if (static_cast<std::size_t>(n) != text.size())
    return "short write: " + std::to_string(n) + " of " + std::to_string(text.size()) + " bytes";
  return {};
}

// The "TRACE" line of a failed log write: the source file below src/ and the line number of
// the write that failed, then the error.
void Trace(const std::string& error, std::source_location where = std::source_location::current()) {
  std::string file = where.file_name();
  if (auto src = file.rfind("/src/"); src != std::string::npos) file = file.substr(src + 5);
  std::fflush(stdout);
  WriteOnce(STDOUT_FILENO, fmt::format("TRACE {} [{}] {}\n", file, where.line(), error));
}

// Opens a log file for appending. A file created here is its owner's alone (0600) whatever the
// umask; an existing file keeps its permissions.
Result<int> OpenLog(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, 0600) != 0) {
        std::string text = "chmod " + path.string() + ": " + platform::LastErrorText();
        ::close(fd);
        return Fail(std::move(text));
      }
      return fd;
    }
    if (errno != EEXIST) break;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) break;  // removed in between: create it again
  }
  return Failf("open %s: %s", path.string(), platform::LastErrorText());
}

struct StatusName {
  int status;
  std::string_view text;
};

constexpr StatusName kStatusNames[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view StatusText(int status) {
  for (const auto& [code, text] : kStatusNames)
    if (code == status) return text;
  return {};
}

int Logger::Fd() const {
  std::lock_guard lock(mutex_);
  return fd_;
}

void Logger::SetFd(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
  agent_.clear();
  ip_.clear();
  status_ = 0;
}

void Logger::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Logger::Write(const LogRecord& record, bool access) {
  std::lock_guard lock(mutex_);
  std::string agent = Clean(ShortAgent(record.Agent), true);
  int status = record.Status;
  bool write_agent = true;
  if (access) {
    if (status == 404 && record.IP == ip_) {
      if (status_ == 429) return {};
      status = 429;
    }
    status_ = status;
    if (record.IP != ip_ || agent != agent_) {
      ip_ = record.IP;
      agent_ = agent;
    } else {
      write_agent = false;
    }
  }

  // Host, address and method come from request headers too, so they are cleaned like the
  // other fields: a "|" or a line end there would shift the fields of the line.
  std::string line = TimeStamp(record.Time);
  line += '|';
  line += Clean(record.IP, false);
  line += '|';
  line += status > 0 ? std::to_string(status) : Clean(record.Method, false);
  line += '|';
  line += UrlField(record.Host, record.URL);
  line += '|';
  std::string list;
  auto add = [&](std::string_view item) {
    if (!list.empty()) list += ',';
    list.append(item);
  };
  if (record.WS > 0) add("ws=" + std::to_string(record.WS));
  if (record.UID > 0) add("uid=" + std::to_string(record.UID));
  std::string message = status > 0 ? std::string(StatusText(status)) : Clean(record.Message, false);
  if (!message.empty()) add("err=" + message);
  if (write_agent && !agent.empty()) add("agent=" + agent);
  line += list;
  line += '\n';

  if (fd_ >= 0) {
    if (std::string error = WriteOnce(fd_, line); !error.empty()) Trace(error);
  }
  return line;
}

Status LogInit(bool redirect) {
  LogClose();
  const std::array<const char*, 3> names = {"access.log", "error.log", "console.log"};
  std::array<int, 3> fds{-1, -1, -1};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto fd = OpenLog(AppDir() / "log" / names[i]);
    if (!fd) {
      for (int open_fd : fds)
        if (open_fd >= 0) ::close(open_fd);
      return std::unexpected(fd.error());
    }
    fds[i] = *fd;
  }
  for (std::size_t i = 0; i < fds.size(); ++i) Loggers()[i].SetFd(fds[i]);
  if (redirect) return platform::RedirectStdio(fds[kConsoleLog]);
  return {};
}

void LogClose() {
  for (auto& logger : Loggers()) logger.Close();
}

Logger& Log(int index) { return Loggers().at(static_cast<std::size_t>(index)); }

std::string TimeStamp(Clock::time_point t) {
  std::time_t seconds = Clock::to_time_t(t);
  std::tm local = platform::LocalTime(seconds).value_or(std::tm{});
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%d.%m.%y %H:%M:%S", &local);
  return std::string(text, n);
}

void PrintLine(std::string_view text) {
  std::string line = TimeStamp(Clock::now());
  if (!text.empty()) {
    line += ' ';
    line.append(text);
  }
  line += '\n';
  // Whatever stdio still holds goes first, so the console keeps the order of its lines.
  std::fflush(stdout);
  WriteOnce(STDOUT_FILENO, line);
}

void Fatal(const Error& error) { Fatal(error.Message()); }

void AddAlertSink(IAlert* sink) {
  if (sink != nullptr) Sinks().push_back(sink);
}

void SendAlert(int type, std::string message) {
  Alert alert{type, std::move(message)};
  for (IAlert* sink : Sinks()) sink->Send(alert);
}

std::string LogErrorRecord(std::string_view message, LogRecord record) {
  record.Message = std::string(message);
  Log(kErrorLog).Write(record, false);
  SendAlert(kAlertError, record.Message);
  return std::move(record.Message);
}

std::string ErrFunc(std::string_view function, std::string_view message) {
  LogRecord record;
  record.Host = "func";
  record.Method = std::string(function);
  record.Time = Clock::now();
  return LogErrorRecord(message, std::move(record));
}

void LogAccessRecord(const LogRecord& record) { Log(kAccessLog).Write(record, true); }

}  // namespace velmora::core
