// Signing in to the real program: the pause after failed sign-ins is kept without holding up
// anybody else, and a session opens the home page.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A form post as sent through a proxy for the client address.
std::string PostFormFrom(const std::string& address, const std::string& path,
                         const std::string& form, const std::string& cookie = "") {
  std::string req = PostFormRequest(path, form);
  std::string extra = "X-Forwarded-For: " + address + "\r\n";
  if (!cookie.empty()) extra += "Cookie: " + cookie + "\r\n";
  return req.insert(req.find("\r\n") + 2, extra);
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

Timing Timed(int port, const std::string& request, std::chrono::milliseconds timeout = 5s) {
  auto t = Clock::now();
  std::string res = Exchange(port, request, timeout);
  auto end = Clock::now();
  return {std::chrono::duration<double>(end - t).count(), end, res};
}

class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    auto failed = InstallFolder(VELMORA_PROGRAM, dir_.Path(), port_);
    ASSERT_FALSE(failed) << *failed;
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
  const std::string wrong = PostFormRequest("/auth", "login=boss&password=wrong");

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
  Timing good = Timed(port_, PostFormRequest("/auth", "login=Boss&password=secret1"));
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

// Everything the installation and a working session leave on disk is its owner's alone.
TEST_F(Signin, FilesAtRestAreReadableByTheirOwnerOnly) {
  Timing good = Timed(port_, PostFormRequest("/auth", "login=boss&password=secret1"));
  ASSERT_EQ(Header(good.res, "Location"), "/");
  std::string cookie = Header(good.res, "Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  const std::string state = "{\"key\":\"font\",\"value\":\"PT Sans\"}";
  std::string saved = Exchange(port_, PostJSONRequest("/api/setstate", state, cookie));
  ASSERT_EQ(StatusOf(saved), 200) << saved;
  program_->Signal(SIGTERM);
  ASSERT_EQ(program_->Wait(10s).value_or(-1), 0);
  program_.reset();

  namespace fs = std::filesystem;
  std::vector<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
    std::string name = fs::relative(entry.path(), dir_.Path()).string();
    auto perms = entry.symlink_status().permissions();
    bool folder = entry.is_directory();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << name;
    EXPECT_EQ(perms & fs::perms::owner_all,
              folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
        << name;
    seen.push_back(name);
  }
  for (const char* name :
       {"config.yaml", "ws.txt", "tls.txt", "log", "log/access.log", "log/error.log",
        "log/console.log", "ws", "ws/1", "ws/1/app.db", "ws/1/1.cbor", "tmp", "archive"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;

  // The session key of a new installation: 32 characters of the ID alphabet.
  std::string config = ReadText(dir_ / "config.yaml");
  auto at = config.find("jwt: ");
  ASSERT_NE(at, std::string::npos);
  std::string jwt = config.substr(at + 5, config.find('\n', at) - at - 5);
  EXPECT_EQ(jwt.size(), 32u) << jwt;
  EXPECT_EQ(jwt.find_first_not_of("123456789abcdefghijkmnprstuvwxyz"), std::string::npos) << jwt;
}

TEST_F(Signin, WrongPasswordsAreAnsweredOneAtATimeAndAFloodingAddressIsRefused) {
  // Past the pause that follows the start, the clock is idle.
  std::this_thread::sleep_until(started_ + 3200ms);
  const std::string a = "10.9.0.1", b = "10.9.0.2";
  Timing good = Timed(port_, PostFormFrom(b, "/auth", "login=boss&password=secret1"));
  ASSERT_EQ(Header(good.res, "Location"), "/");
  std::string cookie = Header(good.res, "Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  // A failure of a third address first: it is answered at once and sets the clock, so the
  // next failures wait at least the pause, however fast the machine checks passwords.
  auto t0 = Clock::now();
  Timing c_failed = Timed(port_, PostFormFrom("10.9.0.3", "/auth", "login=boss&password=bad"));
  EXPECT_EQ(Header(c_failed.res, "Location"), "/signin?code=1&idaccount=1");

  // Three wrong passwords of one address sent together.
  std::vector<std::future<Timing>> wrong;
  for (int i = 0; i < 3; ++i)
    wrong.push_back(std::async(std::launch::async, [&] {
      return Timed(port_, PostFormFrom(a, "/auth", "login=boss&password=wrong"), 25s);
    }));
  std::this_thread::sleep_for(1s);

  // The address has three checks waiting: its next attempts are refused at once, the right
  // password included, and the profile's check too.
  Timing refused = Timed(port_, PostFormFrom(a, "/auth", "login=boss&password=secret1"));
  EXPECT_EQ(StatusOf(refused.res), 303);
  EXPECT_EQ(Header(refused.res, "Location"), "/signin?code=6&idaccount=1");
  EXPECT_EQ(Header(refused.res, "Set-Cookie"), "");
  EXPECT_LT(refused.seconds, 1.0);
  const std::string check = "{\"pass\":\"secret1\"}";
  std::string json_post =
      "POST /profile/checkpass HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: " + a +
      "\r\nCookie: " + cookie +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(check.size()) +
      "\r\nConnection: close\r\n\r\n" + check;
  Timing refused_check = Timed(port_, json_post);
  EXPECT_NE(refused_check.res.find("\"error\":\"Слишком много проверок пароля, подождите\""),
            std::string::npos)
      << refused_check.res;
  EXPECT_LT(refused_check.seconds, 1.0);

  // Another address: its right password is answered as soon as it is checked, its wrong current
  // password in the profile waits its turn on the same clock.
  Timing other = Timed(port_, PostFormFrom(b, "/auth", "login=boss&password=secret1"));
  EXPECT_EQ(Header(other.res, "Location"), "/");
  EXPECT_LT(other.seconds, 2.0);
  std::string wrong_check = json_post;
  wrong_check.replace(wrong_check.find(a), a.size(), b);
  wrong_check.replace(wrong_check.find("secret1"), 7, "wrong!!");
  auto b_wrong = std::async(std::launch::async, [&] { return Timed(port_, wrong_check, 25s); });

  std::vector<Clock::time_point> answered{c_failed.end};
  for (auto& f : wrong) {
    Timing t = f.get();
    EXPECT_EQ(Header(t.res, "Location"), "/signin?code=1&idaccount=1");
    answered.push_back(t.end);
  }
  Timing b_failed = b_wrong.get();
  EXPECT_NE(b_failed.res.find("\"error\":\"Неверный текущий пароль\""), std::string::npos)
      << b_failed.res;
  answered.push_back(b_failed.end);

  // One failure at a time, each at least the pause after the previous one.
  std::sort(answered.begin(), answered.end());
  EXPECT_LT(answered.front() - t0, 3s);
  for (std::size_t i = 1; i < answered.size(); ++i)
    EXPECT_GE(answered[i] - answered[i - 1], 2900ms) << i;
  EXPECT_LT(answered.back() - t0, 18s);
}

}  // namespace
}  // namespace velmora::testing
