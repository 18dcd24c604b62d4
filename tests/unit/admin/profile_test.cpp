// The signed-in user's profile and password change.
#include <vector>

#include <gmock/gmock.h>

#include "admin/admin.h"
#include "api_testing.h"
#include "crypto/passwords.h"
#include "web/throttle.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;

// Exercises the profile routes as the user op: reading and editing settings, checking the current
// password and changing it. JSON requests go through Call, while ChangePass posts a form and
// returns the whole response, since redirects, cookies and delays matter there. Wrong passwords
// move a failed sign-in time that lives outside the fixture. SetUp and TearDown therefore both put
// it an hour back, so that one test's failures do not delay or refuse the checks of another.
class ProfileTest : public api::testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
    // The tests below count on this user having the password "secret1" and the name "Name op".
    AddUser("op", 1, "");
    web::SetLastFailedSignin(std::chrono::steady_clock::now() - std::chrono::hours(1));
  }
  void TearDown() override {
    web::SetLastFailedSignin(std::chrono::steady_clock::now() - std::chrono::hours(1));
    ApiTest::TearDown();
  }

  // The body is URL-encoded, so a plus sign in form stands for a space.
  web::Response ChangePass(const std::string& form) {
    return Send(
        web::testing::MakeRequest("POST", "/profile/changepass",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}}, form),
        "op");
  }
  // A missing row is recorded as a failure and gives an empty string; ASSERT cannot be used in a
  // function that returns a value.
  std::string Hash() {
    auto hash = db_->QueryText("SELECT passhash FROM users WHERE login = 'op'");
    EXPECT_TRUE(hash);
    return hash.value_or("");
  }
};

TEST_F(ProfileTest, SettingsAreReadAndChangedButNeverTheLogin) {
  EXPECT_EQ(Call("profile/settings", {{"name", "X"}}, "op"),
            json({{"login", "op"}, {"name", "Name op"}}))
      << "update false only reads; empty fields are left out";
  json r = Call("profile/settings",
                {{"update", true},
                 {"login", "boss"},
                 {"name", " Ольга "},
                 {"email", "o@example.com"},
                 {"phone", "+7 900"},
                 {"telegram", "olga"}},
                "op");
  // The login stays op although the request named boss, and the spaces around the name are kept.
  EXPECT_EQ(r, json({{"login", "op"},
                     {"name", " Ольга "},
                     {"email", "o@example.com"},
                     {"phone", "+7 900"},
                     {"telegram", "olga"}}));
}

TEST_F(ProfileTest, AnotherTelegramNameTakesTheUserOffTheTeamList) {
  Exec("UPDATE users SET telegram = '@Olga', chatid = 77 WHERE login = 'op'");
  auto chat = [&] {
    // -1 stands for a failed read, to keep it apart from 0, which means no chat.
    return db_->QueryInt("SELECT chatid FROM users WHERE login = 'op'").value_or(-1);
  };
  // The steps build on one another, so their order matters. "olga" and "@OLGA" equal the stored
  // "@Olga" once the at sign and letter case are ignored, so chat 77 stays. "olga2" clears it to
  // 0, and going back to "olga" does not restore it.
  const std::pair<std::string, std::int64_t> steps[] = {
      {"olga", 77}, {"@OLGA", 77}, {"olga2", 0}, {"olga", 0}};
  for (const auto& [name, want] : steps) {
    Call("profile/settings", {{"update", true}, {"name", "O"}, {"telegram", name}}, "op");
    EXPECT_EQ(chat(), want) << name;
  }
}

TEST_F(ProfileTest, SettingsKeepToTheDeclaredSizes) {
  std::string name;
  for (int i = 0; i < 300; ++i) name += "ж";
  json r = Call("profile/settings",
                {{"update", true}, {"name", name}, {"email", std::string(100, 'e')}}, "op");
  // The limit counts characters, not bytes: "ж" takes two bytes in UTF-8, so 255 of the 300
  // letters make 510 bytes. Longer input is cut rather than refused.
  EXPECT_EQ(r["name"], name.substr(0, 255 * 2));
  EXPECT_EQ(r["email"], std::string(64, 'e'));
}

TEST_F(ProfileTest, TheCurrentPasswordIsChecked) {
  EXPECT_EQ(Call("profile/checkpass", {{"pass", "wrong"}}, "op"),
            json({{"error", "Неверный текущий пароль"}}));
  EXPECT_EQ(Call("profile/checkpass", {{"pass", "secret1"}}, "op"), json::object());
}

TEST_F(ProfileTest, PasswordChecksShareTheFailedSigninClock) {
  // Send is used because NotBefore belongs to the response, while Call returns just the JSON.
  auto checkpass = [&](const std::string& pass) {
    return Send(web::testing::MakeRequest("POST", "/profile/checkpass",
                                          {{"Content-Type", "application/json"}},
                                          json({{"pass", pass}}).dump()),
                "op");
  };
  // A right password is answered at once; wrong ones one pause apart, whichever route.
  EXPECT_FALSE(checkpass("secret1").NotBefore());
  // Failures of others are still queued, so these wait for their answers.
  web::SetLastFailedSignin(std::chrono::steady_clock::now() + std::chrono::hours(1));
  // Even with the clock an hour ahead a right password is not held back; the delay applies to
  // failures.
  EXPECT_FALSE(checkpass("secret1").NotBefore());
  std::vector<web::Response> failed;
  // The two routes alternate, so equal gaps between the answer times prove that both move the same
  // clock. The clock set an hour ahead also keeps all three answers waiting until the refusals
  // below.
  failed.push_back(checkpass("wrong"));
  failed.push_back(ChangePass("pass=wrong&newpass=another1"));
  failed.push_back(checkpass("wrong again"));
  for (std::size_t i = 0; i < failed.size(); ++i) {
    // ASSERT, because the next step dereferences this optional.
    ASSERT_TRUE(failed[i].NotBefore()) << i;
    if (i > 0) {
      EXPECT_EQ(*failed[i].NotBefore() - *failed[i - 1].NotBefore(), web::kFailedSigninPause);
    }
  }

  // Three failures of the address wait for their answers: further checks are refused unchecked.
  web::Response refused = checkpass("secret1");
  // The right password is refused too, and the refusal itself carries no delay.
  EXPECT_FALSE(refused.NotBefore());
  EXPECT_EQ(json::parse(refused.Body()),
            json({{"error", "Слишком много проверок пароля, подождите"}}));
  const std::string hash = Hash();
  refused = ChangePass("pass=secret1&newpass=another1");
  EXPECT_EQ(refused.Get("Location"), "/");
  EXPECT_FALSE(refused.NotBefore());
  // The current password was right, so only the refusal explains the unchanged hash.
  EXPECT_EQ(Hash(), hash);
}

TEST_F(ProfileTest, AChangedPasswordEndsTheOldSessionsAndRenewsThisOne) {
  const std::string old_hash = Hash();
  // A wrong current password changes nothing and still lands on the home page.
  web::Response res = ChangePass("pass=nope&newpass=another1");
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.Get("Location"), "/");
  EXPECT_EQ(Hash(), old_hash);
  EXPECT_TRUE(res.Get("Set-Cookie").empty());

  // Passwords in the query are not read (the query would reach the access log).
  res = Send(web::testing::MakeRequest("POST", "/profile/changepass?pass=secret1&newpass=another1",
                                       {{"Content-Type", "application/x-www-form-urlencoded"}}, ""),
             "op");
  EXPECT_EQ(res.status, 303);
  // Both values in the query would have been accepted in the body, so the unchanged hash shows
  // that they were ignored.
  EXPECT_EQ(Hash(), old_hash);

  // A new password shorter than six characters, once trimmed, is not stored.
  for (const char* form : {"pass=secret1&newpass=", "pass=secret1&newpass=+12345+"}) {
    // In the second form "+12345+" decodes to " 12345 ", which trims to five characters, one short
    // of the minimum.
    res = ChangePass(form);
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(Hash(), old_hash) << form;
    EXPECT_TRUE(res.Get("Set-Cookie").empty());
  }

  const std::string old_cookie = Cookie("op");
  res = ChangePass("pass=+secret1+&newpass=another1");  // spaces around the current one
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.Get("Location"), "/");
  EXPECT_TRUE(crypto::security::CheckPassHash("another1", Hash()));
  std::string set(res.Get("Set-Cookie"));
  ASSERT_THAT(set, ::testing::StartsWith("auth="));

  // The old token no longer signs in; the new one does.
  EXPECT_EQ(Call("api/app", json::object(), "op"), json({{"redirect", "/"}}));
  // Only the name and value go back to the server, so the attributes after the first semicolon are
  // cut: "auth=abc; Path=/" becomes "auth=abc".
  cookies_["op"] = set.substr(0, set.find(';'));
  EXPECT_TRUE(Call("api/app", json::object(), "op").contains("menu"));
}

}  // namespace
}  // namespace velmora::admin
