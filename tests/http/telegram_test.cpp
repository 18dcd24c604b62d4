// The bot registry in the real program: bots connected over the administration routes start
// again two seconds after the next start, team notifications follow an operator's first answer,
// a tampered registry file stops the start, and no log holds a token.
#include "telegram_program.h"

namespace velmora::testing {
namespace {

TEST_F(TelegramProgram, BotsRestartNotifyTheTeamAndNeverReachTheLogs) {
  Start(true);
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
