// Download against a small HTTP server on loopback, and the redaction of secret URL parts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "sys/download.h"

namespace velmora::sys {
namespace {

// Answers one request per connection from a table of paths; unknown paths get a 404 page.
class LoopbackServer {
 public:
  // headers goes into the answer as it stands, right before the blank line, so each header in it
  // must end with \r\n.
  struct Reply {
    int status;
    std::string headers;
    std::string body;
  };

  explicit LoopbackServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address asks for port 0, so the system picks a free one, and getsockname then writes it
    // into addr.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(addr.sin_port);
    // The socket already listens here, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    // Serve sees stop_ after at most one 50 ms poll, once a started answer is done. Only after the
    // join may the socket be closed, as the thread still uses it until then.
    thread_.join();
    ::close(listener_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, since the server thread may add a line at any time.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // A timeout gives 0 and an error a negative value; both lead back to the check of stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Answer(fd);
      ::close(fd);
    }
  }
  void Answer(int fd) {
    std::string request;
    char buf[4096];
    // A request may arrive in several pieces, so read on until the blank line that ends its
    // headers. A client that hangs up earlier gets no answer and is not recorded.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    // From "GET /big HTTP/1.1" this keeps "/big HTTP/1.1", and the next line cuts it to "/big".
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    auto it = routes_.find(path);
    Reply reply = it != routes_.end() ? it->second : Reply{404, "", "404 page not found\n"};
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n" + reply.headers + "\r\n" + reply.body;
    // send may take only part of a large body, so the loop goes on from what was sent.
    // MSG_NOSIGNAL turns a client that hung up into an error instead of a signal that would end
    // the test program.
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Not changed after construction, so the server thread reads it without the lock; mu_ guards
  // requests_ alone.
  std::map<std::string, Reply> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Started in the constructor's body, when the members declared below it exist too.
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// A loopback port that nothing listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // With the socket closed and never having listened, a connection to this port is refused.
  return ntohs(addr.sin_port);
}

TEST(Download, ReturnsTheBodyWhateverTheStatus) {
  std::string big(3 << 20, '\0');
  // i >> 13 shifts the pattern every 8192 bytes, so a lost or swapped block of the 3 MiB body
  // shows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  LoopbackServer server({
      {"/file/bot123:SECRET/doc.bin", {200, "", std::string("bin\0ary", 7)}},
      {"/big", {200, "", big}},
      {"/gone", {410, "", "it is gone"}},
      {"/moved", {302, "Location: /big\r\n", "moved"}},
      {"/empty", {200, "", ""}},
  });
  struct Case {
    std::string path, want;
  };
  // "/nowhere" is missing from the table and gets the 404 page, while "/moved" must yield the body
  // of "/big" because the redirect is followed.
  const Case cases[] = {
      {"/file/bot123:SECRET/doc.bin", std::string("bin\0ary", 7)},
      {"/big", big},
      {"/gone", "it is gone"},
      {"/nowhere", "404 page not found\n"},
      {"/moved", big},
      {"/empty", ""},
  };
  for (const auto& c : cases) {
    auto body = Download(server.Base() + c.path);
    ASSERT_TRUE(body.has_value()) << c.path << ": " << body.error().Message();
    EXPECT_EQ(*body, c.want) << c.path;
  }
  auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // The server sees the path in full: redaction concerns messages, not the request itself.
  EXPECT_EQ(requests.front(), "GET /file/bot123:SECRET/doc.bin HTTP/1.1");
}

TEST(Download, TransportErrorNeverShowsTheToken) {
  std::string url =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/file/bot123:SECRET/photos/f.jpg";
  auto body = Download(url);
  ASSERT_FALSE(body.has_value());
  const std::string& text = body.error().Message();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("/bot123:SECRET/"), std::string::npos) << text;
  // rfind with position 0 matches only at the start: scheme and host stay readable in the message.
  EXPECT_EQ(text.rfind("Get \"http://127.0.0.1:", 0), 0u) << text;
}

TEST(Download, RefusesOtherProtocols) {
  auto body = Download("file:///etc/passwd");
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().Message().find("passwd"), std::string::npos) << body.error().Message();
}

TEST(RedactURL, KeepsOnlySchemeHostAndPort) {
  // User and password are dropped without a trace of their text, but even without a path they
  // leave the marker. A lone "/" hides nothing and is removed, and text that is no URL becomes the
  // marker alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://api.telegram.org/file/bot123:SECRET/doc.pdf",
       "https://api.telegram.org/<redacted>"},
      {"http://user:pw@host:8080/?q=secret", "http://host:8080/<redacted>"},
      {"http://user:pw@host:8080", "http://host:8080/<redacted>"},
      {"https://example.com/", "https://example.com"},
      {"https://example.com", "https://example.com"},
      {"not a url /bot1:SECRET/", "<redacted>"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(RedactURL(url), want) << url;
}

}  // namespace
}  // namespace velmora::sys
