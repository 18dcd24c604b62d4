// Sessions: token signing and checking, cookies, the failed sign-in clock, and the sign-in,
// sign-out and account routes against a real workspace.
#include "web/auth.h"

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "core/app.h"
#include "crypto/crypto.h"
#include "crypto/passwords.h"
#include "db/base.h"
#include "db/db.h"
#include "support/tempdir.h"
#include "web/router.h"
#include "web/templates.h"
#include "web_testing.h"
#include "ws/states.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::web {
namespace {

using namespace std::chrono_literals;
using testing::Fields;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::MakeRequest;
using ::testing::Not;
using ::testing::SizeIs;
using SysClock = std::chrono::system_clock;

// The same key goes into MakeToken by default and into cfg.jwt in SetUp, so a token built by hand
// here passes or fails the router's session check for the same reasons as in a direct ParseToken
// call.
constexpr char kKey[] = "123456789abc";

std::string B64(std::string_view data) {
  // The token's own encoder is private; the test builds tokens with the same alphabet.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // acc is not cleared between bytes: old bits shift out at the top of the unsigned word, and just
  // the low bits counted by bits are read. The single byte 0x7B gives 011110 = 30, 'e', and leaves
  // 11 for the step after the loop.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Two or four bits can be left over. They are moved to the top of a last sextet and filled with
  // zeros, with no '=' padding: the 11 left from 0x7B becomes 110000 = 48, 'w', so the result is
  // "ew".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// A token of any header and claims, signed with HMAC of the bits (0: the given signature).
std::string MakeToken(const std::string& header, const std::string& claims, int bits,
                      std::string_view key = kKey, std::string signature = "") {
  // The signature covers the encoded header and claims joined by a dot, not the raw JSON, so the
  // encoding has to come before the HMAC.
  std::string signing = B64(header) + "." + B64(claims);
  // With bits 0 and no signature given, the token ends in a bare dot. It still has three segments,
  // so an unsigned token reaches the check of its algorithm instead of failing the segment count.
  if (bits > 0) signature = crypto::HMACSHA2(bits, key, signing);
  return signing + "." + B64(signature);
}

std::int64_t InAnHour() {
  // The claim exp counts whole seconds since the epoch, so the sub-second part is cut off. An hour
  // ahead leaves ample room for the test to run before the token expires.
  return std::chrono::duration_cast<std::chrono::seconds>((SysClock::now() + 1h).time_since_epoch())
      .count();
}

std::string Decode(std::string_view part) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : part) {
    // The input must consist of the 64 alphabet characters. For any other one, a dot included,
    // find gives npos, whose cast sets every bit of acc; callers therefore cut the token at its
    // dots first.
    acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    bits += 6;
    // One test is enough where the encoder loops: at most 6 bits are held before a character, so
    // at most 12 after it, which is one byte and a remainder. The zero fill of the encoder's last
    // sextet stays in bits and is dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(Token, SignedClaimsInTheirOrderUnderHS256) {
  // CRCPass is above 2147483647, the largest signed 32-bit number, so the round trip would show a
  // value turned negative on the way.
  Claims c{1, 42, 3'000'000'000u, 1'900'000'000};
  auto token = SignToken(c, kKey);
  ASSERT_TRUE(token);
  auto dot1 = token->find('.');
  auto dot2 = token->rfind('.');
  EXPECT_EQ(Decode(token->substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
  // The claims are compared as text, not as parsed JSON, so a change in the order or spelling of
  // the keys fails here even though a JSON reader would see the same object.
  EXPECT_EQ(Decode(token->substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"WS":1,"UserID":42,"CRCPass":3000000000,"exp":1900000000})");
  EXPECT_EQ(token->find('='), std::string::npos);
  // The signature is recomputed over everything before the second dot and compared as raw bytes,
  // which ties the token's last segment to the exact text of the first two.
  EXPECT_EQ(Decode(token->substr(dot2 + 1)), crypto::HMACSHA2(256, kKey, token->substr(0, dot2)));

  // The time of the check is an argument. This one lies 100000000 seconds before exp, so the
  // result does not depend on the day the test is run.
  auto back = ParseToken(*token, kKey, SysClock::from_time_t(1'800'000'000));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->WS, 1);
  EXPECT_EQ(back->UserID, 42);
  EXPECT_EQ(back->CRCPass, 3'000'000'000u);
  EXPECT_EQ(back->exp, 1'900'000'000);
  // An empty key would let anyone sign.
  EXPECT_FALSE(SignToken(c, ""));
}

TEST(Token, AcceptsTheHMACFamilyAndRefusesEverythingElse) {
  // One set of valid claims serves the accepted tokens and most of the refused ones, so that
  // between those rows just the header, the key or the signature differs.
  std::string claims =
      R"({"WS":1,"UserID":7,"CRCPass":5,"exp":)" + std::to_string(InAnHour()) + "}";
  std::string expired = R"({"WS":1,"UserID":7,"CRCPass":5,"exp":1000})";
  struct Case {
    std::string name;
    std::string token;
    std::string error;  // empty: accepted
  };
  // The RS256 and missing-alg tokens carry a correct HMAC-SHA256 under the right key, so their
  // refusal can come only from the algorithm name. In the mixed row the name is allowed but the
  // signature was made with another hash. 4294967297 is 2^32 + 1: cut to 32 bits it would pass for
  // user 1, so it has to be an error.
  const std::vector<Case> cases = {
      {"HS256", MakeToken(R"({"alg":"HS256","typ":"JWT"})", claims, 256), ""},
      {"HS384", MakeToken(R"({"alg":"HS384","typ":"JWT"})", claims, 384), ""},
      {"HS512", MakeToken(R"({"alg":"HS512","typ":"JWT"})", claims, 512), ""},
      {"none", MakeToken(R"({"alg":"none","typ":"JWT"})", claims, 0),
       "Unexpected signing method: none"},
      {"RS256", MakeToken(R"({"alg":"RS256","typ":"JWT"})", claims, 256),
       "Unexpected signing method: RS256"},
      {"no alg", MakeToken(R"({"typ":"JWT"})", claims, 256), "Unexpected signing method: "},
      {"other key", MakeToken(R"({"alg":"HS256"})", claims, 256, "another key"),
       "signature is invalid"},
      {"HS512 claimed, HS256 signed", MakeToken(R"({"alg":"HS512"})", claims, 256),
       "signature is invalid"},
      {"expired", MakeToken(R"({"alg":"HS256"})", expired, 256), "token is expired"},
      {"two parts", "abc.def", "token contains an invalid number of segments"},
      {"four parts", "a.b.c.d", "token contains an invalid number of segments"},
      {"not base64", "a*b.c.d", "token is malformed: illegal base64 data"},
      {"claims not JSON", MakeToken(R"({"alg":"HS256"})", "{oops", 256),
       "token is malformed: invalid JSON"},
      {"WS not a number", MakeToken(R"({"alg":"HS256"})", R"({"WS":"1"})", 256),
       "token is malformed: could not decode the claims"},
      {"UserID beyond 32 bits", MakeToken(R"({"alg":"HS256"})", R"({"UserID":4294967297})", 256),
       "token is malformed: could not decode the claims"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseToken(c.token, kKey, SysClock::now());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->UserID, 7);
    } else {
      // The assertion stops the test before error() is read from a result that holds claims. The
      // messages are compared whole, so each refusal must come from the intended check and not
      // from an earlier one.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// The answer time is the later of now and the last answer plus three seconds. Last 0 and now 1000
// give 3000; last 0 and now 10000 give 10000; last 5000 and now 4000 give 8000.
TEST(FailedSigninClock, EachFailureWaitsThePauseAfterThePreviousAnswer) {
  auto t0 = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::milliseconds last;  // answer time of the last failure, relative to t0
    std::chrono::milliseconds now;
    std::chrono::milliseconds answer;
  };
  const Case cases[] = {
      {0ms, 1000ms, 3000ms},  // one second after the last: two more seconds
      {0ms, 2999ms, 3000ms},    {0ms, 3000ms, 3000ms},  // the pause is over
      {0ms, 10000ms, 10000ms},                          // long after: at once
      {5000ms, 4000ms, 8000ms},  // another failure still waits: the pause after its answer
  };
  for (const Case& c : cases) {
    // Asking for an answer time also moves the clock, as the calls after this loop show, so each
    // row has to set its own starting point.
    SetLastFailedSignin(t0 + c.last);
    EXPECT_EQ(FailedSigninAnswerTime(t0 + c.now) - t0, c.answer)
        << c.last.count() << " " << c.now.count();
  }
  // Failures arriving together are answered one pause apart.
  SetLastFailedSignin(t0);
  // Every call stores its answer as the new last failure, so three calls with the same now give 0
  // + 3000, 3000 + 3000 and 6000 + 3000.
  EXPECT_EQ(FailedSigninAnswerTime(t0 + 1000ms) - t0, 3000ms);
  EXPECT_EQ(FailedSigninAnswerTime(t0 + 1000ms) - t0, 6000ms);
  EXPECT_EQ(FailedSigninAnswerTime(t0 + 1000ms) - t0, 9000ms);
  // At 20000 the stored 9000 plus the pause is already past, so the queue has run out and the
  // answer is due immediately.
  EXPECT_EQ(FailedSigninAnswerTime(t0 + 20000ms) - t0, 20000ms);
  // The clock is shared by the whole process. Left at 20 seconds ahead, it would push the failures
  // of later tests into the future.
  SetLastFailedSignin(t0 - 1h);
}

TEST(FailedSigninClock, AnAddressKeepsAtMostThreeChecksWaiting) {
  auto t0 = std::chrono::steady_clock::now();
  // Starting one second in the past makes the first failure wait two seconds and not three, so the
  // expected values also show that the address queue uses the same shared clock.
  SetLastFailedSignin(t0 - 1s);
  {
    // One check under way and two failures waiting for their answers fill the address's places.
    PasswordAttempt a("10.0.0.1", t0), b("10.0.0.1", t0), c("10.0.0.1", t0);
    ASSERT_TRUE(a.Admitted() && b.Admitted() && c.Admitted());
    // Places in the queue go by the order of the Failed calls, not of construction: c gets -1000 +
    // 3000 = 2000, then b gets 2000 + 3000 = 5000. The attempt a stays undecided and keeps its
    // place as a check under way.
    EXPECT_EQ(c.Failed(t0) - t0, 2000ms);
    EXPECT_EQ(b.Failed(t0) - t0, 5000ms);
    PasswordAttempt refused("10.0.0.1", t0 + 100ms);
    EXPECT_FALSE(refused.Admitted());
    // Another address is not held up by it.
    PasswordAttempt other("10.0.0.2", t0 + 100ms);
    EXPECT_TRUE(other.Admitted());
  }
  // The checks are over but both failures still wait for their answers: one place is free. A
  // right password (no failure) gives its place back at once.
  for (int round = 0; round < 2; ++round) {
    // At 200 ms the answers due at 2000 and 5000 still hold two places, while a gave its place up
    // at the end of the block. The second round can pass only if the destructor of one frees its
    // place and the refused attempt took none.
    PasswordAttempt one("10.0.0.1", t0 + 200ms);
    EXPECT_TRUE(one.Admitted());
    PasswordAttempt refused("10.0.0.1", t0 + 200ms);
    EXPECT_FALSE(refused.Admitted());
  }
  // Once the answer times have passed the address has all its places again.
  PasswordAttempt a("10.0.0.1", t0 + 5001ms), b("10.0.0.1", t0 + 5001ms),
      c("10.0.0.1", t0 + 5001ms);
  // 5001 ms is one past the later of the two answers, so both waiting failures have run out and
  // three attempts fit again.
  EXPECT_TRUE(a.Admitted() && b.Admitted() && c.Admitted());
  SetLastFailedSignin(t0 - 1h);
}

TEST(Cookies, ReadTheFirstOfTheNameAndWriteTheSessionAttributes) {
  // The first header repeats a name and puts one value in quotes; the second shows that the lookup
  // goes through every Cookie header and does not stop at the first.
  Request req =
      MakeRequest("GET", "/", {{"Cookie", "a=1; auth=\"tok.en\"; auth=second"}, {"Cookie", "b=2"}});
  Response res;
  Web w(req, res);
  EXPECT_EQ(GetCookie(w, "auth"), "tok.en");
  EXPECT_EQ(GetCookie(w, "b"), "2");
  // An absent cookie reads as an empty string, so callers cannot tell it from a cookie with an
  // empty value.
  EXPECT_EQ(GetCookie(w, "missing"), "");

  // The 30 seconds end up as an absolute date in Expires. The date moves with the clock, so the
  // pattern checks its form and leaves its value open.
  SetCookie(w, "auth", "xyz", 30s);
  std::string cookie(res.Get("Set-Cookie"));
  std::regex pattern(
      R"(auth=xyz; Path=/; Expires=(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT; HttpOnly; SameSite=Strict)");
  // regex_match has to cover the entire header, so an extra attribute such as Secure on this plain
  // request would fail, as would a change in their order.
  EXPECT_TRUE(std::regex_match(cookie, pattern)) << cookie;
}

// A workspace with an administrator "boss" (password "secret1") and the session routes.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local static runs InitBase once per process and remembers the result. Checking it in every
    // SetUp makes each test of the fixture fail on its own if the schema could not be prepared.
    static const bool schema = db::InitBase().has_value();
    ASSERT_TRUE(schema);
    ws::ResetForTests();
    // ReadList and Create are given no path, so the application directory and the configuration
    // have to be in place before them. The workspace list and the settings are process-wide, hence
    // the reset just before.
    core::SetAppDir(dir_.Path());
    core::Config cfg;
    cfg.jwt = kKey;
    cfg.salt = "salt";
    core::SetConfig(cfg);
    std::filesystem::create_directory(dir_ / "ws");
    velmora::testing::WriteText(dir_ / "ws.txt", "");
    ASSERT_TRUE(ws::ReadList());
    auto hash = crypto::security::GetPassHash("secret1");
    ASSERT_TRUE(hash);
    // The hash is kept because the tests compare its CRC32 with the CRCPass claim and give the
    // same hash to further users, who can then sign in with "secret1" too.
    hash_ = *hash;
    auto id = ws::Create("Boss", hash_);
    ASSERT_TRUE(id) << id.error().Message();
    ws_ = ws::GetByID(*id);
    InitSessions(router_);
    SetLastFailedSignin(std::chrono::steady_clock::now() - 1h);
  }
  void TearDown() override { ws::ResetForTests(); }

  Response Post(const std::string& target, const std::string& form, const std::string& cookie = "",
                const std::string& address = "") {
    HeaderList h = {{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    // A client address other than the default comes through the local proxy.
    if (!address.empty()) h.emplace_back("X-Real-Ip", address);
    Response res;
    // The router is called directly, without a listener. A delayed answer comes back immediately
    // with NotBefore set, so even a wait of an hour can be tested without sleeping.
    router_.ServeHTTP(
        MakeRequest("POST", target, h, form, address.empty() ? "10.0.0.5:5000" : "127.0.0.1:5000"),
        res);
    return res;
  }
  // The cookie of a successful sign-in of the administrator.
  std::string SignIn() {
    Response res = Post("/auth", "login=boss&password=secret1");
    std::string set(res.Get("Set-Cookie"));
    // What stands before the first semicolon is "auth=" and the token, which is exactly the form a
    // Cookie request header needs, so callers pass it on unchanged.
    return set.substr(0, set.find(';'));
  }
  bool Verify(const std::string& cookie) {
    // The request and the Web object are members so that they outlive the call: tests read
    // w_->User and w_->UserID after Verify has returned.
    req_ = MakeRequest("GET", "/", {{"Cookie", cookie}});
    w_ = std::make_unique<Web>(req_, res_);
    // No router has handled this request, so the workspace that the token's WS claim is checked
    // against is filled in by hand.
    w_->WS = ws_;
    return VerifyAuth(*w_);
  }

  // Members are destroyed in reverse order, so the directory, declared first, goes last, and w_
  // goes before the request and response it was built from.
  velmora::testing::TempDir dir_;
  std::string hash_;
  ws::WS* ws_ = nullptr;
  WebHandler router_;
  LogCapture logs_;
  Request req_;
  Response res_;
  std::unique_ptr<Web> w_;
};

TEST_F(SessionTest, SigningInSetsTheCookieAndGoesHome) {
  // Latin capitals and white space around the fields do not matter.
  for (const char* form : {"login=boss&password=secret1", "login=+BoSS+&password=%20secret1%09"}) {
    SCOPED_TRACE(form);
    // Taken before the request, this gives the lower bound for exp. The upper bound allows two
    // seconds more, for the rounding to whole seconds and the time the sign-in takes.
    auto before = SysClock::now();
    // In the second form each '+' decodes to a space and %09 to a tab, so the handler receives "
    // BoSS " and a password with a space before and a tab after it.
    Response res = Post("/auth", form);
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.Get("Location"), "/");
    EXPECT_FALSE(res.NotBefore());
    std::string set(res.Get("Set-Cookie"));
    ASSERT_THAT(set, HasSubstr("; Path=/; Expires="));
    // The first 5 characters are "auth="; the token runs from there to the first semicolon, hence
    // the same 5 taken off the length.
    std::string token = set.substr(5, set.find(';') - 5);
    auto claims = ParseToken(token, kKey, SysClock::now());
    ASSERT_TRUE(claims) << claims.error().Message();
    EXPECT_EQ(claims->WS, 1);
    EXPECT_EQ(claims->UserID, 1);
    EXPECT_EQ(claims->CRCPass, crypto::CRC32(hash_));
    auto expect =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch() + kSessionLife)
            .count();
    EXPECT_GE(claims->exp, expect);
    EXPECT_LE(claims->exp, expect + 2);
  }
  EXPECT_THAT(logs_.Errors(), IsEmpty());
}

TEST_F(SessionTest, FailedSigninsGoBackToTheSigninPageWithTheirCode) {
  // Another alphabet's capitals are not lowered by the database: no such login.
  for (const char* form : {"login=boss&password=wrong", "login=nobody&password=secret1",
                           "login=&password=", "login=%D0%91OSS&password=secret1"}) {
    SCOPED_TRACE(form);
    // Without this the failures of the loop would queue three seconds apart and hold places of the
    // default address while the next forms are tried.
    SetLastFailedSignin(std::chrono::steady_clock::now() - 1h);
    Response res = Post("/auth", form);
    EXPECT_EQ(res.status, 303);
    // An unknown login and a wrong password give the same location, so the reply does not reveal
    // which logins exist.
    EXPECT_EQ(res.Get("Location"), "/signin?code=1&idaccount=1");
    EXPECT_EQ(res.Get("Set-Cookie"), "");
    EXPECT_TRUE(res.NotBefore());
  }
  EXPECT_THAT(logs_.Errors(), IsEmpty());

  // With failures of others still queued, three failures of one address wait for their answers:
  // its next attempt is refused at once, even with the right password; another address signs in.
  SetLastFailedSignin(std::chrono::steady_clock::now() + 1h);
  std::optional<std::chrono::steady_clock::time_point> previous;
  for (int i = 0; i < 3; ++i) {
    Response res = Post("/auth", "login=boss&password=wrong", "", "10.0.0.7");
    EXPECT_EQ(res.Get("Location"), "/signin?code=1&idaccount=1");
    ASSERT_TRUE(res.NotBefore());
    if (previous) {
      // The gap between two answers is compared, not their distance from now, so the check is
      // exact and independent of the running time.
      EXPECT_EQ(*res.NotBefore() - *previous, kFailedSigninPause);
    }
    previous = res.NotBefore();
  }
  Response refused = Post("/auth", "login=boss&password=secret1", "", "10.0.0.7");
  EXPECT_EQ(refused.Get("Location"), "/signin?code=6&idaccount=1");
  EXPECT_EQ(refused.Get("Set-Cookie"), "");
  EXPECT_FALSE(refused.NotBefore());
  // The queue is still more than an hour long, yet this sign-in has no NotBefore: a right password
  // does not wait for the failures of others.
  Response other = Post("/auth", "login=boss&password=secret1", "", "10.0.0.8");
  EXPECT_EQ(other.Get("Location"), "/");
  EXPECT_FALSE(other.NotBefore());
  SetLastFailedSignin(std::chrono::steady_clock::now() - 1h);

  // A stored hash that is not hexadecimal: code 4, logged.
  auto db = ws_->GetDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("UPDATE users SET passhash = 'xyz' WHERE id = 1"));
  Response res = Post("/auth", "login=boss&password=secret1");
  // A hash that cannot be read is a server error and not a wrong password: it has its own code, no
  // delay, and one line in the error log.
  EXPECT_EQ(res.Get("Location"), "/signin?code=4");
  EXPECT_FALSE(res.NotBefore());
  EXPECT_THAT(logs_.Errors(), SizeIs(1));
}

TEST_F(SessionTest, CredentialsComeFromTheBodyAndNoQueryOfTheSigninIsLogged) {
  // In the query they sign nobody in, whether the body is empty or names other fields.
  for (const char* form : {"", "x=1"}) {
    SetLastFailedSignin(std::chrono::steady_clock::now() - 1h);
    Response res = Post("/auth?login=boss&password=secret1", form);
    EXPECT_EQ(res.Get("Location"), "/signin?code=1&idaccount=1") << form;
    EXPECT_EQ(res.Get("Set-Cookie"), "");
  }
  // Whatever the spelling of the route, its query reaches no log line, not even an error's.
  auto db = ws_->GetDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("UPDATE users SET passhash = 'xyz' WHERE id = 1"));
  for (const char* target : {"/auth?login=boss&password=secret1", "/auth/?password=secret1"}) {
    Response res = Post(target, "login=boss&password=secret1");
    EXPECT_EQ(res.Get("Location"), "/signin?code=4") << target;
  }
  auto access = logs_.Access();
  auto errors = logs_.Errors();
  // Two posts with the intact hash and two with the broken one make four access lines; the broken
  // hash alone adds the two error lines. Checking the counts first keeps the loop below from
  // passing on empty logs.
  ASSERT_THAT(access, SizeIs(4));
  ASSERT_THAT(errors, SizeIs(2));
  for (const auto* lines : {&access, &errors})
    for (const std::string& line : *lines) {
      EXPECT_THAT(line, Not(HasSubstr("secret1"))) << line;
      // Field 3 holds the handler in both logs. It reads the same for "/auth?..." and
      // "/auth/?...", so neither the query nor the trailing slash gets through.
      EXPECT_EQ(Fields(line)[3], "h/auth") << line;
    }
}

TEST_F(SessionTest, OverHTTPSTheCookieIsSecureAndTheHostIsPinned) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    Request req =
        MakeRequest("POST", "/auth", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "login=boss&password=secret1");
    req.TLS = tls;
    Response res;
    router_.ServeHTTP(req, res);
    EXPECT_EQ(res.Get("Location"), "/");
    // The comparison with tls works both ways: over TLS the ending must be there, and on a plain
    // request it must not.
    EXPECT_EQ(std::string(res.Get("Set-Cookie")).ends_with("; HttpOnly; SameSite=Strict; Secure"),
              tls);
    // 31536000 seconds are 365 days of 86400 seconds.
    EXPECT_EQ(res.Get("Strict-Transport-Security"), tls ? "max-age=31536000" : "");
  }
}

TEST_F(SessionTest, TheSessionCheckFollowsWorkspaceUserAndPassword) {
  std::string cookie = SignIn();
  ASSERT_TRUE(Verify(cookie));
  EXPECT_EQ(w_->User->Login, "boss");
  EXPECT_EQ(w_->UserID, 1);

  // The token of another workspace, or of a user that does not exist.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(SysClock::now().time_since_epoch());
  // The claims are workspace, user, CRC of the hash and expiry. The token is properly signed and
  // good for another minute; it differs from a valid one in the workspace alone, as the next token
  // does in the user alone.
  auto other = SignToken({2, 1, crypto::CRC32(hash_), now.count() + 60}, kKey);
  EXPECT_FALSE(Verify("auth=" + *other));
  auto missing = SignToken({1, 99, crypto::CRC32(hash_), now.count() + 60}, kKey);
  EXPECT_FALSE(Verify("auth=" + *missing));
  EXPECT_THAT(logs_.Errors(), IsEmpty());

  // A changed password ends the session.
  auto user = ws_->User(1);
  // The session is tied to the password through the CRC32 of its hash. Changing the hash on the
  // user object invalidates the cookie, and restoring it makes the same cookie valid again,
  // without a new sign-in.
  ASSERT_TRUE(user);
  (*user)->SetPasshash("00" + hash_);
  EXPECT_FALSE(Verify(cookie));
  (*user)->SetPasshash(hash_);
  EXPECT_TRUE(Verify(cookie));

  // An unsigned token is refused and logged.
  std::string none =
      MakeToken(R"({"alg":"none","typ":"JWT"})",
                R"({"WS":1,"UserID":1,"CRCPass":)" + std::to_string(crypto::CRC32(hash_)) + "}", 0);
  // The claims match the real user and hash, so the algorithm is the ground for refusal. Unlike a
  // token that merely does not match, this one leaves an error line.
  EXPECT_FALSE(Verify("auth=" + none));
  auto errors = logs_.Errors();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_EQ(Fields(errors[0])[4], "err=Unexpected signing method: none");
  EXPECT_FALSE(Verify(""));
}

TEST_F(SessionTest, LogoutClearsTheCookieAndCreateIsClosed) {
  std::string cookie = SignIn();
  Response res;
  router_.ServeHTTP(MakeRequest("GET", "/logout", {{"Cookie", cookie}}), res);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.Get("Location"), "/");
  std::string set(res.Get("Set-Cookie"));
  // The value is emptied under the same name and path as at sign-in, which is what makes a browser
  // replace the cookie it holds.
  EXPECT_TRUE(set.starts_with("auth=; Path=/; Expires=")) << set;

  res = Post("/create", "login=x&password=y");
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.Get("Location"), "/signup?err=2");
}

// The menu of api/app for users of three groups.
TEST_F(SessionTest, TheMenuFollowsTheRightsOfTheUser) {
  api::Mod mod;
  // SetUp registers the session routes alone; Init adds the api routes to the same router, so the
  // cookie from /auth can be used for /api/app.
  ASSERT_TRUE(mod.Init(router_));
  auto db = ws_->GetDB();
  ASSERT_TRUE(db);
  // Each digit of rights opens one part of the menu: '10' shows the administration entries without
  // the tickets, '01' the tickets without administration.
  ASSERT_TRUE((*db)->Exec(
      "INSERT INTO roles (id, name, rights) VALUES (2, 'admins only', '10'), (3, 'ops', '01')"));
  ASSERT_TRUE(
      (*db)->Exec("INSERT INTO users (id, login, name, passhash, role) VALUES "
                  "(2, 'adm', 'A', ?, 2), (3, 'op', 'O', ?, 3)",
                  {hash_, hash_}));
  auto menu_of = [&](const std::string& login) {
    Response signin = Post("/auth", "login=" + login + "&password=secret1");
    std::string set(signin.Get("Set-Cookie"));
    Response res;
    router_.ServeHTTP(
        MakeRequest(
            "POST", "/api/app",
            {{"Content-Type", "application/json"}, {"Cookie", set.substr(0, set.find(';'))}}, "{}"),
        res);
    // The ordered JSON type keeps the keys as they were sent, so dump() can be compared with the
    // literal text for the administrator.
    return nlohmann::ordered_json::parse(res.Body());
  };
  auto names = [](const nlohmann::ordered_json& reply) {
    std::vector<std::string> out;
    // A group is listed before its children, and children are followed one level down. Entries
    // without children fall back to an empty array.
    for (const auto& item : reply["menu"]) {
      out.push_back(item["name"]);
      for (const auto& child : item.value("children", nlohmann::ordered_json::array()))
        out.push_back(child["name"]);
    }
    return out;
  };
  auto admin = menu_of("boss");
  EXPECT_EQ(
      admin.dump(),
      R"({"menu":[{"title":"Профиль","children":[{"title":"Настройки профиля","name":"profile/settings"},)"
      R"({"title":"Сменить пароль","name":"profile/changepass"}],"expanded":true,"hidden":true,"name":"profile"},)"
      R"({"title":"Обращения","name":"tickets","icon":"chat-processing-outline"},)"
      R"({"title":"Администрирование","children":[{"title":"Формы","name":"admin/forms","icon":"message-text-outline"},)"
      R"({"title":"Телеграм боты","name":"admin/telegram","icon":"telegram"},)"
      R"({"title":"Команда поддержки","name":"admin/accounts","icon":"face-agent"},)"
      R"({"title":"О программе","name":"admin/system","icon":"script-text-key-outline"}],"expanded":true,"name":"admin"}]})");
  EXPECT_EQ(names(menu_of("adm")),
            (std::vector<std::string>{"profile", "profile/settings", "profile/changepass", "admin",
                                      "admin/forms", "admin/telegram", "admin/accounts",
                                      "admin/system"}));
  EXPECT_EQ(names(menu_of("op")), (std::vector<std::string>{"profile", "profile/settings",
                                                            "profile/changepass", "tickets"}));

  // Without a session: the JSON redirect, logged with 401.
  logs_.Reset();
  Response res;
  router_.ServeHTTP(MakeRequest("POST", "/api/app", {{"Content-Type", "application/json"}}, "{}"),
                    res);
  EXPECT_EQ(res.Body(), "{\"redirect\":\"/\"}\n");
  auto access = logs_.Access();
  ASSERT_THAT(access, SizeIs(1));
  EXPECT_EQ(Fields(access[0])[2], "401");
}

// Pages carry the signed-in user's login and font; the sign-in page stands in for the home page.
TEST_F(SessionTest, PagesOfASignedInUser) {
  // The empty pattern is the home page. Auth makes it need a session, which is why the same route
  // serves both halves of this test.
  router_.Handler("", Page("index", [](Web& w) -> Result<Render> { return DefaultRender(w); }),
                  {Get, Auth});
  std::string cookie = SignIn();
  auto user = ws_->User(1);
  ASSERT_TRUE(user);
  (*user)->States->Set("font", ws::Value("PT Sans"));

  Response res;
  router_.ServeHTTP(MakeRequest("GET", "/", {{"Cookie", cookie}}), res);
  EXPECT_EQ(res.status, 200);
  std::string body(res.Body());
  // The font name appears in two spellings: in the stylesheet query the space becomes '+', while
  // the CSS variable keeps it inside quotes.
  EXPECT_THAT(body, HasSubstr("family=PT+Sans:ital"));
  EXPECT_THAT(body, HasSubstr("--font-family: \"PT Sans\""));
  EXPECT_THAT(body, HasSubstr("app.App("));
  EXPECT_THAT(body, HasSubstr("login: \"boss\""));
  EXPECT_THAT(body, HasSubstr("ws: \"1\""));

  Response unsigned_res;
  router_.ServeHTTP(MakeRequest("GET", "/"), unsigned_res);
  // Without a cookie the page answers 200 with the sign-in script in place, not a redirect, and
  // with the font Open Sans since there is no user to take one from.
  EXPECT_EQ(unsigned_res.status, 200);
  EXPECT_THAT(std::string(unsigned_res.Body()), HasSubstr("app.Login("));
  EXPECT_THAT(std::string(unsigned_res.Body()), HasSubstr("family=Open+Sans:ital"));
}

}  // namespace
}  // namespace velmora::web
