// Running an external program on POSIX systems: posix_spawnp with pipes for the given streams.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "core/platform_process.h"

extern char** environ;

namespace velmora::core::platform {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so a program started by another thread at the same time never
// inherits them; the spawn's dup2 gives the child its copy without the flag.
bool MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Keeps a write to a pipe whose reader is gone from killing the process: SIGPIPE is blocked on
// this thread while the input is fed, and one raised here is consumed before it is unblocked.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &saved_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t pipe_set_;
  sigset_t saved_;
  bool was_pending_ = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads what is there; false once the stream has ended or failed.
bool Drain(Fd& fd, std::string& sink) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.Close();
    return false;
  }
}

Result<ProgramExit> Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failf("wait: %s", std::strerror(errno));
  }
  if (WIFEXITED(status)) return ProgramExit{WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return ProgramExit{-1, WTERMSIG(status)};
  return ProgramExit{-1, 0};
}

}  // namespace

std::string SignalName(int signal) {
  const char* text = ::sigdescr_np(signal);
  if (text == nullptr) return "signal " + std::to_string(signal);
  std::string out = text;
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<ProgramExit> RunProgram(const ProgramRun& run) {
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  SpawnSetup setup;
  auto* actions = &setup.actions_;
  if (run.input) {
    if (!MakePipe(in_read, in_write)) return Failf("pipe: %s", std::strerror(errno));
    posix_spawn_file_actions_adddup2(actions, in_read.Get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (run.output) {
    if (!MakePipe(out_read, out_write)) return Failf("pipe: %s", std::strerror(errno));
    posix_spawn_file_actions_adddup2(actions, out_write.Get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (run.error) {
    if (!MakePipe(err_read, err_write)) return Failf("pipe: %s", std::strerror(errno));
    posix_spawn_file_actions_adddup2(actions, err_write.Get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // The server blocks or ignores signals for its own use; the program starts clean.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(run.args.size() + 2);
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, run.program.c_str(), actions, &setup.attr_, argv.data(), environ);
  if (rc != 0) return Failf("exec: \"%s\": %s", run.program, std::strerror(rc));

  // The child holds its own copies now; ours must go, or the reads below never see the end.
  in_read.Close();
  out_write.Close();
  err_write.Close();

  std::optional<SigpipeGuard> sigpipe_guard;
  std::string_view pending = run.input.value_or(std::string_view());
  if (in_write.Open()) {
    sigpipe_guard.emplace();
    if (pending.empty()) in_write.Close();
  }
  for (Fd* fd : {&in_write, &out_read, &err_read})
    if (fd->Open()) SetNonBlocking(fd->Get());

  try {
    while (in_write.Open() || out_read.Open() || err_read.Open()) {
      pollfd fds[3];
      nfds_t n = 0;
      if (in_write.Open()) fds[n++] = {in_write.Get(), POLLOUT, 0};
      if (out_read.Open()) fds[n++] = {out_read.Get(), POLLIN, 0};
      if (err_read.Open()) fds[n++] = {err_read.Get(), POLLIN, 0};
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in_write.Get()) {
          ssize_t w = ::write(in_write.Get(), pending.data(), pending.size());
          if (w > 0) {
            pending.remove_prefix(static_cast<std::size_t>(w));
            if (pending.empty()) in_write.Close();
          } else if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The program stopped reading (EPIPE): it decides by its exit status.
            in_write.Close();
          }
        } else if (fds[i].fd == out_read.Get()) {
          Drain(out_read, *run.output);
        } else if (fds[i].fd == err_read.Get()) {
          Drain(err_read, *run.error);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    ::kill(pid, SIGKILL);
    (void)Wait(pid);
    return Fail("run " + run.program + ": out of memory for its output");
  }
  in_write.Close();
  out_read.Close();
  err_read.Close();
  return Wait(pid);
}

}  // namespace velmora::core::platform
