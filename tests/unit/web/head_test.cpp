// The head of a reply as the listeners write it: status line, fields, length and connection.
#include "web/head.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora::web {
namespace {

TEST(WriteHead, StatusLineLengthAndConnectionByVersionAndKeepAlive) {
  struct Case {
    int status;
    int version;
    std::optional<std::uint64_t> length;
    bool keep_alive;
    std::string want;
  };
  const Case cases[] = {
      {200, 11, 12019, true, "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 12019\r\n\r\n"},
      {200, 11, 0, false,
       "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {404, 10, 5, true,
       "HTTP/1.0 404 Not Found\r\nA: 1\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {304, 10, std::nullopt, false,
       "HTTP/1.0 304 Not Modified\r\nA: 1\r\nConnection: close\r\n\r\n"},
      {206, 11, 10, true, "HTTP/1.1 206 Partial Content\r\nA: 1\r\nContent-Length: 10\r\n\r\n"},
      {431, 11, 3, false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nA: 1\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\n"},
  };
  std::string out = "left over from the previous reply";
  for (const Case& c : cases) {
    WriteHead(out, c.status, c.version, {{"A", "1"}}, c.length, c.keep_alive);
    EXPECT_EQ(out, c.want) << c.status;
  }
}

// A value from stored data (a file name, a Host header echoed in a redirect) cannot end its line:
// every control character but the tab becomes a space. Fields the connection decides cannot be
// set by a handler, and a name that is no token is left out.
TEST(WriteHead, NoValueCanAddAFieldOrChangeTheFraming) {
  HeaderList headers = {
      {"Content-Disposition", "attachment; filename=\"a\r\nSet-Cookie: auth=x\r\n\r\n<b>.txt\""},
      {"Location", std::string("/x\0y\nz\x7f", 7)},
      {"X-Tab", "a\tb"},
      {"Content-Length", "1"},
      {"connection", "keep-alive"},
      {"Transfer-Encoding", "chunked"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
      {"Set-Cookie", "a=1"},
      {"Set-Cookie", "b=2"},
  };
  std::string out;
  WriteHead(out, 200, 11, headers, 42, true);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\n"
            "Content-Disposition: attachment; filename=\"a  Set-Cookie: auth=x    <b>.txt\"\r\n"
            "Location: /x y z \r\n"
            "X-Tab: a\tb\r\n"
            "Set-Cookie: a=1\r\n"
            "Set-Cookie: b=2\r\n"
            "Content-Length: 42\r\n\r\n");
}

TEST(StatusWithoutBody, InformationalNoContentAndNotModified) {
  for (int s : {100, 101, 199, 204, 304}) EXPECT_TRUE(StatusWithoutBody(s)) << s;
  for (int s : {200, 201, 206, 301, 404, 500}) EXPECT_FALSE(StatusWithoutBody(s)) << s;
}

}  // namespace
}  // namespace velmora::web
