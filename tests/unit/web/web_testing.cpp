// The web test program's start (built-in language, page templates, alert recorder) and the
// helpers of web_testing.h.
#include "web_testing.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "core/file.h"
#include "core/lang.h"
#include "support/logline.h"
#include "web/templates.h"

namespace velmora::web::testing {
namespace {

// The mutex lets alerts arrive from a thread other than the one that reads them.
class AlertRecorder : public core::IAlert {
 public:
  void Send(const core::Alert& alert) override {
    std::lock_guard lock(mutex_);
    alerts_.push_back(alert);
  }
  // Hands over the list and leaves an empty one in a single locked step, so an alert is returned
  // once and none is lost between reading and clearing.
  std::vector<core::Alert> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(alerts_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<core::Alert> alerts_;
};

// Built on first use and kept until the program ends, because the alert code holds a plain pointer
// to it.
AlertRecorder& Recorder() {
  static AlertRecorder recorder;
  return recorder;
}

// What start-up does before the router serves: the language, the page templates, alert sinks.
class WebEnvironment : public ::testing::Environment {
 public:
  // A failed assertion returns at once, so the later steps do not run with a missing language or
  // missing templates.
  void SetUp() override {
    auto lang = core::LangInit(core::EmbeddedTree(), "langs/russian.lng");
    ASSERT_TRUE(lang.has_value()) << lang.error().Message();
    auto templates = Templates::Load("templates");
    ASSERT_TRUE(templates.has_value()) << templates.error().Message();
    SetPageTemplates(std::move(*templates));
    core::AddAlertSink(&Recorder());
  }
};

// The initialiser registers the environment before main runs. The test framework takes ownership
// and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WebEnvironment);

// The name is only a label, so several files can share it. The helper has no way to report a
// failure, hence the abort.
int MemoryFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

// Reads from offset 0 with pread, which leaves the file position alone, so the logger goes on
// writing at the end.
std::vector<std::string> ReadLines(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // The line feed stays with its line and a last line without one is kept: "a\nb" gives "a\n"
    // and "b".
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

Request MakeRequest(std::string method, std::string target, HeaderList headers, std::string body,
                    std::string remote_addr) {
  Request r;
  r.Method = std::move(method);
  r.Target = std::move(target);
  r.Headers = std::move(headers);
  bool has_host = false;
  // Header names are compared without regard to case, so a caller's "host" also prevents the
  // default.
  for (auto& [k, v] : r.Headers) has_host |= EqualFold(k, "Host");
  if (!has_host) r.Headers.emplace_back("Host", "h");
  r.Body = std::move(body);
  r.RemoteAddr = std::move(remote_addr);
  return r;
}

std::vector<std::string> Fields(const std::string& line) {
  return velmora::testing::LogFields(line);
}

LogCapture::LogCapture() { Reset(); }

// The loggers are detached before the files are closed. Otherwise they could write to a descriptor
// number that has since been reused.
LogCapture::~LogCapture() {
  core::Log(core::kAccessLog).SetFd(-1);
  core::Log(core::kErrorLog).SetFd(-1);
  if (access_fd_ >= 0) ::close(access_fd_);
  if (error_fd_ >= 0) ::close(error_fd_);
}

// The loggers move to the new files before the old ones are closed. On the first call both members
// are -1, so nothing is closed.
void LogCapture::Reset() {
  int access = MemoryFile("access.log");
  int error = MemoryFile("error.log");
  core::Log(core::kAccessLog).SetFd(access);
  core::Log(core::kErrorLog).SetFd(error);
  if (access_fd_ >= 0) ::close(access_fd_);
  if (error_fd_ >= 0) ::close(error_fd_);
  access_fd_ = access;
  error_fd_ = error;
}

std::vector<std::string> LogCapture::Access() const { return ReadLines(access_fd_); }
std::vector<std::string> LogCapture::Errors() const { return ReadLines(error_fd_); }

std::vector<core::Alert> TakeAlerts() { return Recorder().Take(); }

std::string Sent(const Response& res) {
  if (res.File()) return res.File().ReadAll().value_or("<read error>");
  return std::string(res.Body());
}

}  // namespace velmora::web::testing
