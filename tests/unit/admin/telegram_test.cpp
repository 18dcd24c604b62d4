// Telegram bots administration through the router, against the fake Bot API.
#include "telegram/telegram.h"
#include "admin/admin.h"
#include "api_testing.h"
#include "core/log.h"
#include "fake_botapi.h"
#include "sys/text.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;
using telegram::testing::FakeBotApi;

// Runs the bot administration routes end to end and compares their replies with the database, the
// bots held in memory and the webhooks known to a fake Bot API. One fake serves the whole suite,
// and SetUp resets it along with the bot state before pointing the configuration at it. Connecting
// a bot leaves work running in the background, so a test calls WaitBackground before it reads the
// bot's status or webhook. Logging is switched on as well, so that the logs can be searched for
// tokens.
class BotsAdminTest : public api::testing::ApiTest {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeBotApi(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ApiTest::SetUp();
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
    telegram::ResetForTests();
    // A changed copy is set, so settings other than host and tgapi keep their values. The expected
    // webhook addresses start with this host.
    core::Config cfg = core::Cfg();
    cfg.host = "help.example.com";
    cfg.tgapi = fake_->URL();
    core::SetConfig(cfg);
    // The directory is made before logging starts; the team list test reads error.log and
    // access.log back from it.
    ASSERT_TRUE(core::CreateDir(dir_ / "log").has_value());
    ASSERT_TRUE(core::LogInit(false).has_value());
    fake_->Control("reset");
  }
  void TearDown() override {
    telegram::ResetForTests();
    // The logs lie under dir_, which comes from the base class, so they are closed before its
    // TearDown.
    core::LogClose();
    ApiTest::TearDown();
  }
  // Created and deleted by the suite-level functions, so it is null outside the suite's run.
  static inline FakeBotApi* fake_ = nullptr;
};

TEST_F(BotsAdminTest, CustomerBotsAreConnectedEditedAndDeleted) {
  const std::string token = fake_->AddBot(5001, "shop_bot");
  struct Refusal {
    std::string token;
    std::string error;
  };
  // A token that is blank once trimmed has its own message. One unknown to the Bot API and one
  // that is malformed share the other.
  const Refusal refusals[] = {{"  \t ", "Не указан токен"},
                              {"5009:unknown", "Ошибка подключения бота. Проверьте токен."},
                              {"not a token", "Ошибка подключения бота. Проверьте токен."}};
  for (const auto& r : refusals)
    EXPECT_EQ(
        Call("admin/tgcreate", {{"table", "tgbots"}, {"id", ""}, {"values", {{"token", r.token}}}}),
        json({{"error", r.error}}))
        << r.token;
  EXPECT_TRUE(telegram::Entries().empty());

  // The start holds the characters that HTML escaping changes. At 400 bytes, with at most two
  // bytes a character, the text has at least 200 characters, enough to be shortened in the table.
  std::string welcome = "Здравствуйте! Опишите 'проблему' <подробно> & терпеливо";
  while (welcome.size() < 400) welcome += " ждите";
  // The id "0" creates a bot just as "" does, and the space and newline around the token are
  // trimmed. The reply is an empty object, so the new id is taken from WSBots.
  EXPECT_EQ(
      Call("admin/tgcreate", {{"table", "tgbots"},
                              {"id", "0"},
                              {"values", {{"token", " " + token + "\n"}, {"welcome", welcome}}}}),
      json::object());
  auto bots = telegram::WSBots(ws_->ID);
  ASSERT_EQ(bots.size(), 1u);
  const std::string id = std::to_string(bots[0]->ID);
  EXPECT_EQ(bots[0]->Token, token);
  auto stored = db_->QueryText("SELECT welcome FROM bots WHERE botid = ?", {bots[0]->ID});
  ASSERT_TRUE(stored);
  // The text is stored already escaped, while the table and the card below must show it unescaped.
  EXPECT_NE(stored->find("&#39;проблему&#39; &lt;подробно&gt; &amp;"), std::string::npos);

  telegram::WaitBackground();
  json table = Call("admin/tgtable", json::object());
  EXPECT_EQ(table["title"], "Телеграм-боты поддержки");
  ASSERT_EQ(table["values"].size(), 1u);
  json row = table["values"][0];
  EXPECT_EQ(row[0], id);
  EXPECT_EQ(row[1], "shop_bot");
  std::string shown = row[2];
  EXPECT_TRUE(shown.starts_with("Здравствуйте! Опишите 'проблему' <подробно> & терпеливо"));
  EXPECT_TRUE(shown.ends_with("..."));
  // The cut is measured on the unescaped text: 128 characters, then three bytes of dots. Cutting
  // the stored form would count "&#39;" as five characters.
  EXPECT_EQ(shown.size(), std::string(sys::CutRunes(welcome, 128)).size() + 3);
  EXPECT_EQ(row[3], "Отслеживается");
  EXPECT_EQ(fake_->Webhook(token)["url"],
            "https://help.example.com" + telegram::WebhookPath(ws_->ID, bots[0]->ID, false));

  // The card gives the text back as written, never the token; saving it again keeps it as is.
  json form = Call("admin/tgform", {{"name", "tgbots"}, {"id", id}});
  EXPECT_EQ(form["values"], json({{"id", id}, {"token", ""}, {"welcome", welcome}}));
  // An existing bot's card has a single control; the card for a new bot starts with the token.
  EXPECT_EQ(form["ctrls"].size(), 1u);
  EXPECT_EQ(Call("admin/tgform", {{"name", "tgbots"}, {"id", ""}})["ctrls"][0]["field"], "token");
  // These saves send no token, so an edit must work without one and leave the stored one in place.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Call("admin/tgcreate", {{"table", "tgbots"},
                                      {"id", id},
                                      {"values", {{"welcome", form["values"]["welcome"]}}}}),
              json::object());
  EXPECT_EQ(Call("admin/tgform", {{"name", "tgbots"}, {"id", id}})["values"]["welcome"], welcome);
  // Still one row: saving with an id edits the bot instead of adding another.
  EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM bots").value_or(-1), 1);
  std::string endless;
  for (int i = 0; i < 5000; ++i) endless += "ж";
  Call("admin/tgcreate", {{"table", "tgbots"}, {"id", id}, {"values", {{"welcome", endless}}}});
  // 4096 letters of two bytes each are kept, 8192 bytes of the 10000 sent.
  EXPECT_EQ(Call("admin/tgform", {{"name", "tgbots"}, {"id", id}})["values"]["welcome"],
            endless.substr(0, 4096 * 2));

  // Users who may only read see the list but change nothing; others see nothing.
  AddUser("reader", 2, "10");
  AddUser("stranger", 3, "01");
  EXPECT_EQ(Call("admin/tgtable", json::object(), "reader")["readonly"], true);
  EXPECT_EQ(Call("admin/tgdelete", {{"id", id}}, "reader"), json({{"error", "access denied"}}));
  EXPECT_EQ(Call("admin/tgtable", json::object(), "stranger"), json({{"error", "access denied"}}));

  // Another workspace's bot and the notification bot are not deleted here.
  const std::string other = fake_->AddBot(5002, "other_ws_bot");
  const std::string team = fake_->AddBot(5003, "team_ws_bot");
  // AddBot is called directly to put one bot into workspace 2 and, with true as its last argument,
  // a notification bot into this one.
  auto other_id = telegram::AddBot(2, other, false);
  auto team_id = telegram::AddBot(ws_->ID, team, true);
  ASSERT_TRUE(other_id && team_id);
  // A foreign bot, the notification bot and an id that does not exist get the same answer, so the
  // reply does not tell which ids are in use elsewhere.
  for (std::int32_t n : {*other_id, *team_id, 999})
    EXPECT_EQ(Call("admin/tgdelete", {{"id", std::to_string(n)}}),
              json({{"error", "tgDelete - unknown bot or different ws"}}));
  EXPECT_EQ(telegram::Entries().size(), 3u);

  EXPECT_EQ(Call("admin/tgdelete", {{"table", "tgbots"}, {"id", id}}), json::object());
  EXPECT_EQ(telegram::Get(std::stoi(id)), nullptr);
  // There is no WaitBackground before this check, so the webhook has to be gone by the time the
  // route answers.
  EXPECT_EQ(fake_->Webhook(token)["url"], "");
  // The two bots added directly have no row in this table, so the count drops from 1 to 0 although
  // they remain connected.
  EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM bots").value_or(-1), 0);
  EXPECT_TRUE(Call("admin/tgtable", json::object())["values"].empty());
}

TEST_F(BotsAdminTest, TheNotificationBotAndTheTeamList) {
  const std::string token = fake_->AddBot(6001, "team_bot");
  // Without a notification bot the reply holds only the flag, with no id or name.
  EXPECT_EQ(Call("admin/tgnotify", json::object()), json({{"active", false}}));
  EXPECT_EQ(Call("admin/tgnfycreate", {{"token", "  "}}), json({{"error", "Не указан токен"}}));
  EXPECT_EQ(Call("admin/tgnfycreate", {{"token", "6001:wrong"}}),
            json({{"error", "Ошибка подключения бота. Проверьте токен."}}));
  json created = Call("admin/tgnfycreate", {{"token", token}});
  ASSERT_TRUE(created.contains("id")) << created.dump();
  EXPECT_EQ(created["name"], "team_bot");
  telegram::WaitBackground();
  json shown = Call("admin/tgnotify", json::object());
  // The id must be the one given at creation; the deletion below depends on it too.
  EXPECT_EQ(shown, json({{"id", created["id"]}, {"name", "team_bot"}, {"active", true}}));
  EXPECT_EQ(fake_->Webhook(token)["url"],
            "https://help.example.com" + telegram::WebhookPath(ws_->ID, created["id"], true));
  EXPECT_EQ(Call("admin/tgnfycreate", {{"token", token}}), json({{"error", "bot already exists"}}));
  // The notification bot is kept out of the list of customer bots.
  EXPECT_TRUE(Call("admin/tgtable", json::object())["values"].empty());

  // The team list: members with a chat, by name; one taken off.
  const std::int64_t anna = AddUser("anna", 2, "01");
  const std::int64_t boris = AddUser("boris", 2, "01");
  // This user never gets a chatid and so must be missing from the list below.
  AddUser("nochat", 2, "01");
  Exec("UPDATE users SET name = 'Борис', telegram = '@boris', chatid = 11 WHERE id = ?", {boris});
  Exec("UPDATE users SET name = 'Анна', telegram = 'anna', chatid = 12 WHERE id = ?", {anna});
  json team = Call("admin/tgteam", json::object());
  EXPECT_EQ(team["title"], "Список рассылки");
  EXPECT_EQ(team["readonly"], true);
  // The columns are id, name, login and the Telegram name as stored, with or without its at sign.
  EXPECT_EQ(team["values"], json({{std::to_string(anna), "Анна", "anna", "anna"},
                                  {std::to_string(boris), "Борис", "boris", "@boris"}}));
  EXPECT_EQ(Call("admin/tgoff", {{"id", std::to_string(anna)}}), json::object());
  EXPECT_EQ(Call("admin/tgteam", json::object())["values"].size(), 1u);
  // An id that is not a plain number must be refused. If it reached the SQL as text, its condition
  // would hold for every user and empty the list; the next check finds the one member still there.
  EXPECT_TRUE(Call("admin/tgoff", {{"id", "1 OR 1=1"}}).contains("error"));
  EXPECT_EQ(Call("admin/tgteam", json::object())["values"].size(), 1u);

  EXPECT_EQ(Call("admin/tgnfydel", {{"id", 999}}),
            json({{"error", "tgNotifyDelete - unknown bot or different ws"}}));
  // After deletion the reply is the same as when no bot was ever connected.
  EXPECT_EQ(Call("admin/tgnfydel", {{"id", created["id"]}}), json({{"active", false}}));
  EXPECT_EQ(fake_->Webhook(token)["url"], "");

  // A token gives control of its bot, so neither the accepted nor the rejected one may be logged.
  // The check comes last to cover all the requests above.
  for (const char* log : {"error.log", "access.log"}) {
    std::string text = velmora::testing::ReadText(dir_ / "log" / log);
    EXPECT_EQ(text.find(token), std::string::npos) << log;
    EXPECT_EQ(text.find("6001:wrong"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace velmora::admin
