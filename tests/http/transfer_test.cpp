// Large attachments over slow links against the real program: a slow but steady client finishes
// its upload or download, one that stalls or trickles is cut, and large bodies pass through
// tmp/ without staying there.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBoundary = "velmoraTestBoundary";

// Bytes that differ from position to position, so that a shifted or cut copy shows.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A new topic with the file attached, as the browser sends it to api/dbupdate.
std::string UploadRequest(const std::string& cookie, const std::string& file) {
  std::string json = R"({"table":"topics","id":"0","values":{"ticket":"1","text":"attached"}})";
  std::string body = "--" + std::string(kBoundary) +
                     "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" + json + "\r\n--" +
                     std::string(kBoundary) +
                     "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     file + "\r\n--" + std::string(kBoundary) + "--\r\n";
  return "POST /api/dbupdate HTTP/1.1\r\nHost: h\r\nCookie: " + cookie +
         "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string DownloadRequest(const std::string& cookie) {
  return "GET /api/download?id=1 HTTP/1.1\r\nHost: h\r\nCookie: " + cookie +
         "\r\nConnection: close\r\n\r\n";
}

std::string BodyOf(const std::string& res) {
  auto at = res.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : res.substr(at + 4);
}

// Sends the request in pieces at the rate; false when the server closed the connection first.
bool SendAtRate(Connection& c, const std::string& data, std::size_t piece,
                std::chrono::milliseconds every) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    if (!c.Send(data.substr(at, piece))) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    auto failed = InstallFolder(VELMORA_PROGRAM, dir_.Path(), port_);
    ASSERT_FALSE(failed) << *failed;
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
    std::string res = Exchange(port_, PostFormRequest("/auth", "login=boss&password=secret1"));
    cookie_ = CookieOf(res);
    ASSERT_FALSE(cookie_.empty()) << res;
    // The ticket the topics with the files belong to.
    res = Exchange(
        port_,
        PostJSONRequest("/api/dbupdate",
                        R"({"table":"tickets","id":"0","values":{"title":"Slow link"}})", cookie_));
    ASSERT_NE(res.find("\"id\":\"1\""), std::string::npos) << res;
  }
  void TearDown() override {
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
  }
  bool TmpIsEmpty() const { return std::filesystem::is_empty(dir_.Path() / "tmp"); }

  TempDir dir_;
  int port_ = 0;
  std::string cookie_;
  std::unique_ptr<Program> program_;
};

// The body of a steady upload takes longer than the 5 s that bound a request's head; a body
// that stops is cut 5 s later, and one that trickles below the lowest rate after the grace.
TEST_F(Transfers, SteadyUploadsFinishWhileStalledAndTricklingOnesAreCut) {
  const std::string file = Pattern(1200 << 10);
  const std::string request = UploadRequest(cookie_, file);
  auto steady = std::async(std::launch::async, [&] {
    Connection c(port_);
    auto t0 = Clock::now();
    // About 160 KB a second: some 7.5 s for the whole request.
    bool sent = SendAtRate(c, request, 16 << 10, 100ms);
    std::string res = sent ? c.ReadAll(10s) : std::string();
    return std::make_pair(std::chrono::duration<double>(Clock::now() - t0).count(), res);
  });
  auto stalled = std::async(std::launch::async, [&] {
    Connection c(port_);
    c.Send(request.substr(0, 100 << 10));
    auto t0 = Clock::now();
    bool closed = c.ClosedWithin(9s);
    return std::make_pair(closed, std::chrono::duration<double>(Clock::now() - t0).count());
  });
  auto trickle = std::async(std::launch::async, [&] {
    Connection c(port_);
    auto t0 = Clock::now();
    // 1 KB every 0.8 s moves before the no-progress deadline, but below the lowest rate.
    bool finished = SendAtRate(c, request.substr(0, 40 << 10), 1 << 10, 800ms);
    return std::make_pair(finished, std::chrono::duration<double>(Clock::now() - t0).count());
  });

  auto [took, res] = steady.get();
  EXPECT_GT(took, 6.0);
  ASSERT_EQ(StatusOf(res), 200) << res.substr(0, 300);
  EXPECT_NE(res.find("\"id\":"), std::string::npos) << res;
  auto [closed, stalled_for] = stalled.get();
  EXPECT_TRUE(closed);
  EXPECT_GE(stalled_for, 4.5);
  EXPECT_LT(stalled_for, 7.0);
  auto [trickled, trickle_for] = trickle.get();
  EXPECT_FALSE(trickled) << "a body below the lowest rate was read to its end";
  EXPECT_GE(trickle_for, 9.5);
  EXPECT_LT(trickle_for, 14.0);

  std::string back = Exchange(port_, DownloadRequest(cookie_));
  EXPECT_EQ(StatusOf(back), 200);
  EXPECT_TRUE(BodyOf(back) == file) << "the stored file differs from the upload";
}

// A file above the spooling size goes through tmp/ and is stored and delivered byte for byte;
// a slow reader gets all of it although it takes longer than 5 s, a reader that stops is cut.
TEST_F(Transfers, LargeFilesAreSpooledAndSlowReadersGetThemWhileStalledOnesAreCut) {
  const std::string file = Pattern(12 << 20);
  std::string saved = Exchange(port_, UploadRequest(cookie_, file), 20s);
  ASSERT_NE(saved.find("\"id\":"), std::string::npos) << saved.substr(0, 300);
  EXPECT_TRUE(TmpIsEmpty());

  auto stalled = std::async(std::launch::async, [&] {
    Connection c(port_, 64 << 10);
    c.Send(DownloadRequest(cookie_));
    // Nothing is read for 8 s: the reply stops moving once the buffers are full.
    std::this_thread::sleep_for(8s);
    std::string got = c.ReadAll(2s);
    return got.size();
  });
  Connection slow(port_, 64 << 10);
  ASSERT_TRUE(slow.Send(DownloadRequest(cookie_)));
  auto t0 = Clock::now();
  std::string got;
  // 64 KB every 40 ms, some 1.6 MB a second: 12 MB take about 7.5 s.
  while (Clock::now() - t0 < 20s) {
    auto piece = slow.ReadSome(64 << 10, 3s);
    if (!piece) break;
    got += *piece;
    std::this_thread::sleep_for(40ms);
  }
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GT(took, 5.5);
  EXPECT_EQ(StatusOf(got), 200);
  EXPECT_EQ(BodyOf(got).size(), file.size());
  EXPECT_TRUE(BodyOf(got) == file) << "the delivered file differs from the upload";
  EXPECT_LT(stalled.get(), file.size());
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace velmora::testing
