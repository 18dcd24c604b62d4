// One connection carrying many requests against the real program: pipelined requests of every
// kind answered in order with exact lengths, nothing of one request showing in the next, and the
// refusals that end a connection.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> fields;  // names in lower case
  std::string body;
  std::string Field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Splits a stream of replies by their Content-Length; head_only[i] says that reply i answers a
// HEAD request and so has no body. Anything left over is a failure.
std::vector<Reply> SplitReplies(std::string_view all, const std::vector<bool>& head_only) {
  std::vector<Reply> out;
  for (bool head : head_only) {
    auto end = all.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    std::string_view block = all.substr(0, end + 2);
    all.remove_prefix(end + 4);
    Reply r;
    auto eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    if (line.size() >= 12) r.status = std::atoi(std::string(line.substr(9, 3)).c_str());
    block.remove_prefix(eol + 2);
    while (!block.empty()) {
      eol = block.find("\r\n");
      std::string_view field = block.substr(0, eol);
      block.remove_prefix(eol + 2);
      auto colon = field.find(':');
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      EXPECT_FALSE(r.fields.contains(name)) << "field sent twice: " << name;
      r.fields[name] = std::string(value);
    }
    std::size_t length = std::stoul(r.Field("content-length").empty() ? std::string("0")
                                                                      : r.Field("content-length"));
    if (!head) {
      if (all.size() < length) {
        ADD_FAILURE() << "reply " << out.size() << " is cut short";
        break;
      }
      r.body = std::string(all.substr(0, length));
      all.remove_prefix(length);
    }
    out.push_back(std::move(r));
  }
  EXPECT_TRUE(all.empty()) << all.size()
                           << " bytes after the last reply: " << std::string(all.substr(0, 200));
  return out;
}

class OneConnection : public ::testing::Test {
 protected:
  void Start(const std::string& extra_config = "") {
    port_ = FreePort();
    WriteInstalledFolder(dir_.Path(), port_);
    if (!extra_config.empty())
      WriteText(dir_ / "config.yaml", ReadText(dir_ / "config.yaml") + extra_config);
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
  }
  void TearDown() override {
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Program> program_;
};

// The connection keeps one request and one reply for all it carries: a later request must not
// see the fields or body of an earlier one, a large body must not stay behind, and every reply
// must carry exactly its own length.
TEST_F(OneConnection, PipelinedRequestsOfEveryKindAreAnsweredInOrder) {
  Start();
  const std::string icon =
      ReadText(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/web/origin-favicon.ico");
  ASSERT_GT(icon.size(), 1000u);
  const std::string big(6 << 20, 'x');  // above the size from which bodies are spooled
  const std::string many_fields = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "X-Field-" + std::to_string(i) + ": value\r\n";
    return s;
  }();
  struct Step {
    std::string request;
    bool head;
  };
  const std::vector<Step> steps = {
      {"GET /origin-favicon.ico HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n" + many_fields +
           "Range: bytes=0-\r\n\r\n",
       false},
      {"GET /origin-favicon.ico HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n", false},
      {"HEAD /origin-favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET /origin-favicon.ico HTTP/1.1\r\nHost: h\r\nRange: bytes=10-19\r\n\r\n", false},
      {"POST /error HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n" + big,
       false},
      {"GET /origin-favicon.ico HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET /origin-favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n", false},
      {"GET /nothing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
  };
  std::string all_requests;
  std::vector<bool> head_only;
  for (const Step& s : steps) {
    all_requests += s.request;
    head_only.push_back(s.head);
  }
  Connection c(port_);
  ASSERT_TRUE(c.Send(all_requests));
  std::string all = c.ReadAll(20s);
  auto replies = SplitReplies(all, head_only);
  ASSERT_EQ(replies.size(), steps.size()) << all.substr(0, 500);

  // A range of the whole file wins over gzip; the fields of this request go with it.
  EXPECT_EQ(replies[0].status, 206);
  EXPECT_EQ(replies[0].Field("content-range"),
            "bytes 0-" + std::to_string(icon.size() - 1) + "/" + std::to_string(icon.size()));
  EXPECT_TRUE(replies[0].body == icon);
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_EQ(replies[1].Field("content-encoding"), "gzip");
  EXPECT_EQ(replies[1].Field("content-range"), "");
  EXPECT_LT(replies[1].body.size(), icon.size());
  // HEAD: the length of what a GET would carry, and no body.
  EXPECT_EQ(replies[2].status, 200);
  EXPECT_EQ(replies[2].Field("content-length"), std::to_string(icon.size()));
  EXPECT_EQ(replies[2].Field("content-encoding"), "");
  EXPECT_EQ(replies[3].status, 206);
  EXPECT_EQ(replies[3].body, icon.substr(10, 10));
  EXPECT_EQ(replies[4].status, 200);
  EXPECT_EQ(replies[4].Field("connection"), "");
  // HTTP/1.0 keeps the connection only when asked, and says so.
  EXPECT_EQ(replies[5].status, 200);
  EXPECT_EQ(replies[5].Field("connection"), "keep-alive");
  EXPECT_TRUE(replies[5].body == icon);
  // Nothing of the earlier requests (gzip, ranges) reaches a plain request.
  EXPECT_EQ(replies[6].status, 200);
  EXPECT_EQ(replies[6].Field("content-encoding"), "");
  EXPECT_EQ(replies[6].Field("content-range"), "");
  EXPECT_TRUE(replies[6].body == icon);
  EXPECT_EQ(replies[7].status, 404);
  EXPECT_EQ(replies[7].Field("connection"), "close");
  EXPECT_NE(replies[7].body.find("<html"), std::string::npos);
  // The spooled body is gone once its request was answered, though the connection lived on.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

// Requests the server refuses before any route get a plain reply with its exact length, and the
// connection ends; a client that waits for "100 Continue" gets it before it sends its body.
TEST_F(OneConnection, RefusalsCloseTheConnectionAndContinueIsSentWhenAskedFor) {
  Start("maxbody: 1000\n");
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", 400, "400 Bad Request"},
      {"GE(T /x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX-A: a\x01z\r\n\r\n", 400, "400 Bad Request"},
      {"POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n", 413,
       "413 Request Entity Too Large"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    Connection conn(port_);
    ASSERT_TRUE(conn.Send(c.request));
    std::string res = conn.ReadAll(5s);
    auto replies = SplitReplies(res, {false});
    ASSERT_EQ(replies.size(), 1u) << c.body << ": " << res;
    EXPECT_EQ(replies[0].status, c.status) << res;
    EXPECT_EQ(replies[0].body, c.body);
    EXPECT_EQ(replies[0].Field("connection"), "close");
  }

  Connection conn(port_);
  ASSERT_TRUE(
      conn.Send("POST /error HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                "Expect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"));
  auto first = conn.ReadSome(100, 3s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("{}"));
  EXPECT_EQ(StatusOf(conn.ReadAll(5s)), 200);
}

}  // namespace
}  // namespace velmora::testing
