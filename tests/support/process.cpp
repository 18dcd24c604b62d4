// Child processes and loopback connections for tests.
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/tempdir.h"

namespace velmora::testing {
namespace {
using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Gives a connected socket that the caller must close, or -1 when the connection fails.
int Connect(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before the connection so that the window the server sees is small from the start.
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

Program::Program(const std::string& path, const std::filesystem::path& cwd,
                 const std::string& input, bool keep_stdin_open) {
  int in[2], out[2];
  // With O_CLOEXEC the original pipe ends vanish at exec, while the dup2 copies on 0, 1 and 2 stay
  // open. Otherwise the child would hold the write end of its own input and wait for an end of
  // input that could not come.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // _exit skips the exit handlers and stream buffers copied from the test process. 127 is the
    // shell's status for a command that could not be run.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execl(path.c_str(), path.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_fd_ = in[1];
  // Made non-blocking next, so that Drain returns when the pipe is empty instead of waiting for
  // the child.
  out_fd_ = out[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  if (!input.empty()) {
    ssize_t n = ::write(in_fd_, input.data(), input.size());
    (void)n;
  }
  // Closing the last write end is what lets the child read an end of input.
  if (!keep_stdin_open) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
}

Program::~Program() {
  // Only a child not yet reaped is killed; after waitpid its PID may belong to another process.
  // The second waitpid leaves no zombie.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

void Program::Signal(int sig) {
  if (!exited_) ::kill(pid_, sig);
}

void Program::Drain() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    // Stops both at the end of the output (0) and when nothing is waiting just now (-1).
    if (n <= 0) break;
    output_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<int> Program::Wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!exited_) {
    // Emptied on each round, or a child with much to say would block on a full pipe and not exit.
    Drain();
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A death by signal is reported as shells do: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Tested after waitpid, so even a zero timeout notices a child that has already ended.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Fetches what the child wrote between the last round and its exit. A later call skips the loop
  // and gives the stored status again.
  Drain();
  return status_;
}

std::string Program::Output() {
  Drain();
  return output_;
}

std::string FakeS3::Node() {
  const char* path = std::getenv("PATH");
  for (std::string_view dirs = path ? path : ""; !dirs.empty();) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // "/a:/b" becomes "/b" and then the empty text that ends the loop.
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
  }
  return {};
}

FakeS3::FakeS3(const std::filesystem::path& dir, int port, const std::string& bucket,
               const std::filesystem::path& log)
    : dir_(dir), bucket_(bucket) {
  std::filesystem::path script = std::filesystem::path(VELMORA_SOURCE_DIR) /
                                 "tests/fixtures/node_modules/s3rver/bin/s3rver.js";
  // argv points into these strings, so args must stay alive and unchanged until execv. Both are
  // built before the fork, as allocating memory in the child of a threaded process can deadlock.
  std::vector<std::string> args = {Node(),
                                   script.string(),
                                   "-d",
                                   dir.string(),
                                   "-a",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "--configure-bucket",
                                   bucket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This and a failing execv, as with an empty node path, end only the child: pid_ is set all
    // the same, so Started stays true.
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

FakeS3::~FakeS3() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Allows 100 rounds of 50 ms, about five seconds, for an orderly end before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back. The
// socket is closed before returning, so the port is not reserved and should be used soon.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::optional<std::string> InstallFolder(const std::string& program,
                                         const std::filesystem::path& dir, int port) {
  // The answers are an empty line, the port, the login and the password twice. The input is then
  // closed, so a further question meets the end of input instead of waiting.
  Program install(program, dir, "\n" + std::to_string(port) + "\nboss\nsecret1\nsecret1\n");
  auto status = install.Wait(std::chrono::seconds(120));
  // An empty status, meaning the timeout passed, does not equal 0 and so falls through to "hung".
  if (status == 0) return std::nullopt;
  return "installation " + (status ? "ended with " + std::to_string(*status) : "hung") + ": " +
         install.Output();
}

// The folder itself must exist, since the files are written before any folder is created. Port
// 8080 gives "port: 8080" and "host: localhost:8080".
void WriteInstalledFolder(const std::filesystem::path& dir, int port) {
  WriteText(dir / "config.yaml", "port: " + std::to_string(port) +
                                     "\nhost: localhost:" + std::to_string(port) +
                                     "\njwt: 123456789abc\nsalt: 123456789abcdefg\n");
  WriteText(dir / "ws.txt", "");
  WriteText(dir / "tls.txt", "");
  for (const char* d : {"tmp", "log", "archive", ".well-known", "ws"})
    std::filesystem::create_directories(dir / d);
}

// Tries a connection every 20 ms and closes it at once, so the server sees one client that sends
// nothing. A zero timeout gives false without a try.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Connection::Connection(int port, int receive_buffer) : fd_(Connect(port, receive_buffer)) {}
Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::Send(const std::string& data) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error here; SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives whatever arrived, and does not tell a close from a timeout; ClosedWithin does.
std::string Connection::ReadAll(std::chrono::milliseconds timeout) {
  std::string out;
  if (fd_ < 0) return out;
  auto deadline = Clock::now() + timeout;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> Connection::ReadSome(std::size_t max,
                                                std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::string();
  // max must be above 0: a recv of no bytes returns 0, which the next check takes for a closed
  // connection.
  std::string out(max, '\0');
  ssize_t n = ::recv(fd_, out.data(), max, 0);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Reads and discards what still arrives, because the close shows only after the pending data. A
// reset counts as closed, and so does a connection that was not made.
bool Connection::ClosedWithin(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::string Exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  Connection c(port);
  if (!c.Send(request)) return {};
  return c.ReadAll(timeout);
}

int StatusOf(const std::string& response) {
  if (!response.starts_with("HTTP/1.")) return 0;
  // The number starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
  // 404.
  return std::atoi(response.c_str() + 9);
}

// "Connection: close" lets Exchange return as soon as the answer is complete; on a connection kept
// open it would read until its timeout.
std::string PostFormRequest(const std::string& path, const std::string& form) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
}

std::string PostJSONRequest(const std::string& path, const std::string& json,
                            const std::string& cookie) {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
         "Content-Length: " + std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
}

std::string CookieOf(const std::string& response) {
  auto at = response.find("\r\nSet-Cookie: ");
  if (at == std::string::npos) return "";
  // Skips the 14 characters searched for. Of "auth=abc; Path=/" the part before the semicolon is
  // kept, and only the first cookie of the response is looked at.
  at += 14;
  return response.substr(at, response.find_first_of(";\r", at) - at);
}

}  // namespace velmora::testing
