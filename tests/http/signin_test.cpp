// Signing in to the real program: the pause after failed sign-ins is kept without holding up
// anybody else, and a session opens the home page.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string PostForm(const std::string& path, const std::string& form) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
}

std::string Header(const std::string& res, const std::string& name) {
  auto at = res.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return res.substr(at, res.find("\r\n", at) - at);
}

struct Timing {
  double seconds;  // how long the request took
  Clock::time_point end;
  std::string res;
};

Timing Timed(int port, const std::string& request) {
  auto t = Clock::now();
  std::string res = Exchange(port, request);
  auto end = Clock::now();
  return {std::chrono::duration<double>(end - t).count(), end, res};
}

class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    Program install(VELMORA_PROGRAM, dir_.Path(),
                    "\n" + std::to_string(port_) + "\nboss\nsecret1\nsecret1\n");
    auto status = install.Wait(120s);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, 0) << install.Output();
    started_ = Clock::now();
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
  Clock::time_point started_;
  std::unique_ptr<Program> program_;
};

TEST_F(Signin, FailuresArePacedWhileOtherRequestsAreNot) {
  const std::string wrong = PostForm("/auth", "login=boss&password=wrong");

  // The first failure in the first 3 seconds of the process waits until 3 seconds after its start.
  std::string first = Timed(port_, wrong).res;
  EXPECT_EQ(StatusOf(first), 303);
  EXPECT_EQ(Header(first, "Location"), "/signin?code=1&idaccount=1");
  double since_start = std::chrono::duration<double>(Clock::now() - started_).count();
  EXPECT_GE(since_start, 2.95);
  EXPECT_LT(since_start, 5.0);

  // A second failure one second later is answered two seconds after it was sent; meanwhile a
  // good sign-in and a page are answered at once.
  std::this_thread::sleep_for(1s);
  auto second = std::async(std::launch::async, [&] { return Timed(port_, wrong); });
  std::this_thread::sleep_for(200ms);
  Timing good = Timed(port_, PostForm("/auth", "login=Boss&password=secret1"));
  Timing page = Timed(port_, "GET /signin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  Timing failed = second.get();

  EXPECT_EQ(StatusOf(good.res), 303);
  EXPECT_EQ(Header(good.res, "Location"), "/");
  EXPECT_EQ(StatusOf(page.res), 200);
  EXPECT_LT(page.seconds, 0.5);
  // Both were answered while the failure was still held back.
  EXPECT_LT(page.end, failed.end - 300ms);
  EXPECT_EQ(StatusOf(failed.res), 303);
  EXPECT_GE(failed.seconds, 1.7);
  EXPECT_LT(failed.seconds, 2.8);

  // The session opens the home page, which carries the login.
  std::string cookie = Header(good.res, "Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  std::string home = Exchange(
      port_, "GET / HTTP/1.1\r\nHost: h\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(home), 200);
  EXPECT_NE(home.find("app.App("), std::string::npos);
  EXPECT_NE(home.find("login: \"boss\""), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
