// The bot registry in the real program: bots connected over the administration routes start
// again two seconds after the next start, team notifications follow an operator's first answer,
// a tampered registry file stops the start, and no log holds a token.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_botapi.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class TelegramProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    Program install(VELMORA_PROGRAM, dir_.Path(),
                    "\n" + std::to_string(port_) + "\nboss\nsecret1\nsecret1\n");
    auto status = install.Wait(120s);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, 0) << install.Output();
    // Webhooks name a host that is not "localhost", and the Bot API is the fake.
    std::string config = ReadText(dir_ / "config.yaml");
    auto at = config.find("host: ");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, config.find('\n', at) - at, "host: 127.0.0.1:8443");
    config += "tgapi: " + fake_.URL() + "\n";
    WriteText(dir_ / "config.yaml", config);
    std::string seed = std::string(VELMORA_SOURCE_DIR) + "/scripts/demo-tickets.sh 3 " +
                       (dir_ / "ws/1").string() + " >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);
    std::string users =
        "sqlite3 " + (dir_ / "ws/1/app.db").string() +
        " \"INSERT INTO users (login, name, passhash, role) SELECT 'op1', "
        "'Operator One', passhash, 1 FROM users WHERE id = 1; UPDATE users SET "
        "chatid = 900 WHERE login = 'boss'; "
        // Ticket 1 waits for its first answer, whatever the demonstration script drew.
        "UPDATE tickets SET state = 0, userid = 0 WHERE id = 1; "
        "DELETE FROM topics WHERE ticket = 1 AND userid != 0\"";
    ASSERT_EQ(std::system(users.c_str()), 0);
    token_ = fake_.AddBot(8001, "desk_team_bot");
    fake_.Control("chats", {{"chat_id", 900}});
  }
  void TearDown() override { Stop(); }

  void Start() {
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
  }
  void Stop() {
    if (!program_) return;
    program_->Signal(SIGTERM);
    program_->Wait(10s);
    program_.reset();
  }
  std::string SignIn(const std::string& login) {
    std::string res =
        Exchange(port_, PostFormRequest("/auth", "login=" + login + "&password=secret1"), 20s);
    EXPECT_NE(res.find("Set-Cookie: "), std::string::npos) << res;
    return CookieOf(res);
  }
  json Post(const std::string& route, const json& body, const std::string& cookie) {
    std::string text = body.dump();
    std::string res = Exchange(port_, PostJSONRequest("/" + route, text, cookie), 20s);
    auto at = res.find("\r\n\r\n");
    json j = json::parse(at == std::string::npos ? "" : res.substr(at + 4), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << route << ": " << res;
    return j;
  }
  // Waits until the fake has recorded a call of the method that the predicate accepts.
  bool Eventually(const std::string& method, const std::function<bool(const json&)>& fits) {
    for (int i = 0; i < 100; ++i) {
      for (const auto& c : fake_.Calls(method))
        if (fits(c)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  telegram::testing::FakeBotApi fake_;
  TempDir dir_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<Program> program_;
};

TEST_F(TelegramProgram, BotsRestartNotifyTheTeamAndNeverReachTheLogs) {
  Start();
  std::string boss = SignIn("boss");
  json bot = Post("admin/tgnfycreate", {{"token", token_}}, boss);
  ASSERT_TRUE(bot.contains("id")) << bot.dump();
  const std::string hook = "https://127.0.0.1:8443/tgcmd/2-2";
  ASSERT_TRUE(Eventually("setWebhook", [&](const json& c) { return c["params"]["url"] == hook; }));

  // The first answer of an operator tells the rest of the team; the second tells nobody.
  std::string op = SignIn("op1");
  json list = Post("tickets/list", {{"state", 0}, {"perpage", 10}}, op);
  ASSERT_FALSE(list["values"].empty()) << list.dump();
  const std::string id = "1";
  for (int n = 0; n < 2; ++n) {
    json ticket = Post("tickets/ticket", {{"id", id}}, op);
    Post("tickets/lock", {{"id", id}, {"lock", true}}, op);
    json r = Post("tickets/answer",
                  {{"id", id}, {"value", "Готово"}, {"count", ticket["topics"].size()}}, op);
    ASSERT_FALSE(r.contains("error")) << r.dump();
  }
  Eventually("sendMessage", [](const json&) { return true; });
  json sent = fake_.Calls("sendMessage");
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["params"]["chat_id"], "900");
  EXPECT_EQ(sent[0]["params"]["text"], "Operator One ответил(а) на #" + id);

  // The next start reads the sealed registry and sets the webhook again after two seconds.
  Stop();
  fake_.Control("reset");
  auto started = std::chrono::steady_clock::now();
  Start();
  ASSERT_TRUE(Eventually("setWebhook", [&](const json& c) { return c["params"]["url"] == hook; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(Post("admin/tgnotify", json::object(), SignIn("boss"))["name"], "desk_team_bot");
  Stop();

  for (const char* log : {"access.log", "error.log", "console.log"})
    EXPECT_EQ(ReadText(dir_ / "log" / log).find(token_), std::string::npos) << log;
  EXPECT_EQ(ReadText(dir_ / "tgbots").find(token_), std::string::npos);

  // A changed byte in the registry file stops the start.
  std::string sealed = ReadText(dir_ / "tgbots");
  sealed[sealed.size() / 2] ^= 1;
  WriteText(dir_ / "tgbots", sealed);
  Program broken(VELMORA_PROGRAM, dir_.Path());
  auto status = broken.Wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
}

}  // namespace
}  // namespace velmora::testing
