// The platform layer for POSIX systems.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>

#include "core/platform.h"

namespace velmora::core::platform {
namespace fs = std::filesystem;

// Wraps the system calls for files, the terminal, process limits, time and in-memory files. File
// and limit functions report failure as a Status or Result whose text carries the errno message,
// while the time functions return an empty optional. Because errno is overwritten by later calls,
// the error text is built before any clean-up that could change it. OpenForSync, SyncData and
// CloseFile work in that order on one descriptor, whereas SyncPath opens, syncs and closes in a
// single call.
std::string LastErrorText() { return std::strerror(errno); }

Status WriteAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  // One generator per thread, each with its own seed, so concurrent writers need no lock to pick
  // temporary names.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within one file system.
  tmp += ".tmp" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(perms) & 07777);
  if (fd < 0) return Failf("open %s: %s", tmp.string(), LastErrorText());
  // Serves the failures while fd is still open: the text is taken first, since close and unlink
  // may change errno, then the temporary file goes and the target stays as it was.
  auto fail = [&](std::string op) {
    std::string text = op + " " + path.string() + ": " + LastErrorText();
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(text));
  };
  const char* p = data.data();
  std::size_t left = data.size();
  // write may accept fewer bytes than asked, so p and left advance by what was taken; an
  // interrupted call is simply repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The umask may have narrowed the bits given to open.
  if (::fchmod(fd, static_cast<mode_t>(perms) & 07777) != 0) return fail("chmod");
  // The data must be on the disk before the rename, or a power failure could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    // Does not go through fail, which would close fd a second time and could hit a descriptor
    // another thread has just been given.
    std::string text = "close " + path.string() + ": " + LastErrorText();
    ::unlink(tmp.c_str());
    return Fail(std::move(text));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string text = "rename " + path.string() + ": " + LastErrorText();
    ::unlink(tmp.c_str());
    return Fail(std::move(text));
  }
  return {};
}

Result<int> OpenForSync(const fs::path& path) {
  // Read-only access is enough for syncing and lets the same call open a folder, which cannot be
  // opened for writing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failf("open %s: %s", path.string(), LastErrorText());
  return fd;
}

Status SyncPath(const fs::path& path) {
  auto fd = OpenForSync(path);
  if (!fd) return std::unexpected(fd.error());
  int synced = ::fsync(*fd);
  // Saved before close, which may overwrite errno.
  std::string error = synced != 0 ? LastErrorText() : "";
  ::close(*fd);
  if (synced != 0) return Failf("sync %s: %s", path.string(), error);
  return {};
}

Status SyncData(int fd) {
  if (::fdatasync(fd) != 0) return Failf("sync: %s", LastErrorText());
  return {};
}

void CloseFile(int fd) { ::close(fd); }

Status CreateFileIfMissing(const fs::path& path) {
  // O_EXCL makes the test and the creation one step, so a file that appears in between is never
  // opened or changed; EEXIST then counts as success.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return Failf("open %s: %s", path.string(), LastErrorText());
  }
  ::close(fd);
  return {};
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

Result<std::string> ReadLineNoEcho() {
  termios saved{};
  bool tty = StdinIsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off the Enter key would leave the cursor on the prompt's line; ECHONL still echoes
    // the line end.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is looked at, so the echo returns on end of input and read errors
  // too. TCSAFLUSH also discards typed input not yet read.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!ok) {
    bool eof = std::cin.eof();
    // Clears the stream's failure state, which would otherwise make every later read from std::cin
    // fail at once.
    std::cin.clear();
    return Fail(eof ? "EOF" : "read error");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Status RedirectStdio(int fd) {
  // Text still buffered belongs to the old destination, so it is pushed out before the descriptors
  // change.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0)
    return Fail("redirect: " + LastErrorText());
  return {};
}

// Records at most 64 frames. The symbols go straight to the descriptor without allocating through
// malloc, so stderr's own buffer is flushed first to keep the output in order.
void PrintStackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::fflush(stderr);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

Result<FileLimits> RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Failf("getrlimit: %s", LastErrorText());
  FileLimits out;
  out.Before = limit.rlim_cur;
  out.Hard = limit.rlim_max;
  // With a soft limit of 1024 and a hard limit of 4096 the result is Before 1024, Soft 4096, Hard
  // 4096; when both are equal already, nothing is set.
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Failf("setrlimit: %s", LastErrorText());
  }
  out.Soft = limit.rlim_cur;
  return out;
}

std::optional<std::tm> LocalTime(std::time_t moment) {
  std::tm out{};
  if (::localtime_r(&moment, &out) == nullptr) return std::nullopt;
  return out;
}

std::optional<std::tm> UTCTime(std::time_t moment) {
  std::tm out{};
  if (::gmtime_r(&moment, &out) == nullptr) return std::nullopt;
  return out;
}

MemoryFile::MemoryFile() : fd_(::memfd_create("velmora-memory", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

// For descriptor 7 this gives "/proc/self/fd/7", which resolves only inside this process and while
// the descriptor is open.
std::string MemoryFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<std::string> MemoryFile::Read() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Failf("memory file: %s", LastErrorText());
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // Reads at explicit positions from 0, so the descriptor's own file offset neither matters nor
    // moves.
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failf("memory file: %s", n == 0 ? "short read" : LastErrorText());
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace velmora::core::platform
