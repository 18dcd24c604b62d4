// The workspace and sessions of the API tests.
#include "api_testing.h"

#include <filesystem>

#include "api/api.h"
#include "core/app.h"
#include "crypto/passwords.h"
#include "db/base.h"
#include "db/gui.h"
#include "web/auth.h"

namespace velmora::api::testing {

namespace {
// bcrypt at cost 12 takes a while under the sanitizers: hash once per program.
const std::string& Hash() {
  // The first call computes the hash and later calls return the same string. The password here
  // must stay equal to the one Cookie posts to "/auth", or no user can sign in.
  static const std::string hash = *crypto::security::GetPassHash("secret1");
  return hash;
}
}  // namespace

void ApiTest::SetUp() {
  // The schemas are set up by the first test of the program only. The result is kept, so a failure
  // here fails every later SetUp too.
  static const bool schema = db::InitBase().has_value() && db::InitGui().has_value();
  ASSERT_TRUE(schema);
  ws::ResetForTests();
  core::SetAppDir(dir_.Path());
  core::Config cfg;
  cfg.jwt = "123456789abc";
  cfg.salt = "123456789abcdefg";
  core::SetConfig(cfg);
  std::filesystem::create_directory(dir_ / "ws");
  velmora::testing::WriteText(dir_ / "ws.txt", "");
  ASSERT_TRUE(ws::ReadList());
  hash_ = Hash();
  auto id = ws::Create("boss", hash_);
  ASSERT_TRUE(id) << id.error().Message();
  ws_ = ws::GetByID(*id);
  auto db = ws_->GetDB();
  ASSERT_TRUE(db);
  db_ = *db;
  web::InitSessions(router_);
  // One Mod serves the whole program, while gtest builds a new fixture, and so a new router_, for
  // each test; Init therefore runs again for each router.
  static Mod mod;
  ASSERT_TRUE(mod.Init(router_));
}

void ApiTest::TearDown() { ws::ResetForTests(); }

void ApiTest::Exec(const std::string& sql, const db::Args& args) {
  auto r = db_->Exec(sql, args);
  // ASSERT leaves only Exec, not its caller: the test is marked failed but runs on.
  ASSERT_TRUE(r) << r.error().Message() << "\n" << sql;
}

std::int64_t ApiTest::AddUser(const std::string& login, std::int64_t group,
                              const std::string& rights, std::int64_t branch) {
  // OR IGNORE keeps an existing group as it is, so the rights passed for a second user of the same
  // group have no effect. Use another group id for other rights.
  Exec("INSERT OR IGNORE INTO roles (id, name, rights) VALUES (?, ?, ?)",
       {group, "group " + std::to_string(group), rights});
  Exec("INSERT INTO users (login, name, passhash, role, branch) VALUES (?, ?, ?, ?, ?)",
       {login, "Name " + login, hash_, group, branch});
  // The id is read back by login; a failed lookup is reported and gives 0.
  auto id = db_->QueryInt("SELECT id FROM users WHERE login = ?", {login});
  EXPECT_TRUE(id);
  return id.value_or(0);
}

std::string ApiTest::Cookie(const std::string& login) {
  // Each login signs in once per test, and later requests reuse that session.
  if (auto it = cookies_.find(login); it != cookies_.end()) return it->second;
  web::Response res;
  router_.ServeHTTP(web::testing::MakeRequest(
                        "POST", "/auth", {{"Content-Type", "application/x-www-form-urlencoded"}},
                        "login=" + login + "&password=secret1"),
                    res);
  std::string set(res.Get("Set-Cookie"));
  EXPECT_FALSE(set.empty()) << "signing in " << login << ": " << res.Get("Location");
  // Only the "name=value" before the first semicolon goes back to the server; the cookie's
  // attributes are cut off. Without a semicolon the whole text is kept.
  std::string cookie = set.substr(0, set.find(';'));
  cookies_[login] = cookie;
  return cookie;
}

web::Response ApiTest::Send(web::Request req, const std::string& login) {
  req.Headers.emplace_back("Cookie", Cookie(login));
  web::Response res;
  router_.ServeHTTP(req, res);
  return res;
}

nlohmann::ordered_json ApiTest::Call(const std::string& route, const nlohmann::ordered_json& body,
                                     const std::string& login) {
  web::Response res =
      Send(web::testing::MakeRequest("POST", "/" + route, {{"Content-Type", "application/json"}},
                                     body.dump()),
           login);
  // Refusals of the API also come with status 200 and an "error" member, so tests can compare them
  // through Call.
  EXPECT_EQ(res.status, 200) << route << ": " << res.Body();
  try {
    return nlohmann::ordered_json::parse(res.Body());
  } catch (const std::exception& e) {
    ADD_FAILURE() << route << " did not answer JSON: " << res.Body();
    return {};
  }
}

}  // namespace velmora::api::testing
