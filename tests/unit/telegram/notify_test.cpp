// Team notifications on a real workspace: who receives a text, and how senders are matched.
#include <algorithm>

#include "api_testing.h"
#include "telegram/notify.h"
#include "telegram_testing.h"

namespace velmora::telegram::testing {
namespace {

using json = nlohmann::json;

class NotifyTest : public api::testing::ApiTest {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeBotApi(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ApiTest::SetUp();
    ResetForTests();
    core::Config cfg = core::Cfg();
    cfg.host = "help.example.com";
    cfg.tgapi = fake_->URL();
    core::SetConfig(cfg);
    ASSERT_TRUE(core::CreateDir(dir_ / "log").has_value());
    ASSERT_TRUE(core::LogInit(false).has_value());
    fake_->Control("reset");
  }
  void TearDown() override {
    ResetForTests();
    core::LogClose();
    ApiTest::TearDown();
  }
  // The chats the notification bot wrote to, in order.
  std::vector<std::int64_t> Sent() {
    std::vector<std::int64_t> out;
    for (const auto& c : fake_->Calls("sendMessage"))
      out.push_back(std::stoll(c["params"]["chat_id"].get<std::string>()));
    std::sort(out.begin(), out.end());
    fake_->Control("reset");
    return out;
  }
  std::int64_t ChatOf(std::int64_t user) {
    return db_->QueryInt("SELECT chatid FROM users WHERE id = ?", {user}).value_or(-1);
  }
  static inline FakeBotApi* fake_ = nullptr;
};

TEST_F(NotifyTest, TextsReachExactlyTheTeamMembersAsked) {
  const std::int64_t reader = AddUser("reader", 2, "01");
  const std::int64_t admin_only = AddUser("adminonly", 3, "30");
  const std::int64_t off = AddUser("off", 2, "01");
  const std::int64_t group = AddUser("group", 2, "01");
  Exec("UPDATE users SET chatid = 101 WHERE id = 1");
  Exec("UPDATE users SET chatid = 102 WHERE id = ?", {reader});
  Exec("UPDATE users SET chatid = 103 WHERE id = ?", {admin_only});
  Exec("UPDATE users SET chatid = -104 WHERE id = ?", {group});
  for (int chat : {101, 102, 103, -104}) fake_->Control("chats", {{"chat_id", chat}});

  // No notification bot, or a stopped one: nothing is sent.
  TelegramUsers(*ws_, "none");
  EXPECT_TRUE(Sent().empty());
  std::string token = fake_->AddBot(4001, "team_bot");
  ASSERT_TRUE(AddBot(ws_->ID, token, true));
  WaitBackground();
  ASSERT_TRUE(WSNotify(ws_->ID)->IsActive());
  fake_->Control("reset");

  TelegramUsers(*ws_, "Новый тикет #1 (web)");
  EXPECT_EQ(Sent(), (std::vector<std::int64_t>{101, 102}));
  Except(*ws_, "x", {1});
  EXPECT_EQ(Sent(), (std::vector<std::int64_t>{102}));
  Only(*ws_, "x", {reader, off});
  EXPECT_EQ(Sent(), (std::vector<std::int64_t>{102}));
  Only(*ws_, "x", {off, admin_only, group});
  EXPECT_TRUE(Sent().empty());
  Only(*ws_, "x", {});
  Except(*ws_, "x", {});
  EXPECT_TRUE(Sent().empty());

  // A chat that blocked the bot is logged; the others still get the text.
  fake_->Control("chats", {{"chat_id", 101}, {"blocked", true}});
  TelegramUsers(*ws_, "y");
  EXPECT_EQ(Sent(), (std::vector<std::int64_t>{101, 102}));
  std::string log = velmora::testing::ReadText(dir_ / "log" / "error.log");
  EXPECT_NE(log.find("telegramMsg"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(NotifyTest, SendersAreMatchedByChatIdOrByOneUnboundName) {
  const std::int64_t bound = AddUser("bound", 2, "01");
  const std::int64_t plain = AddUser("plain", 2, "01");
  const std::int64_t at = AddUser("at", 2, "01");
  const std::int64_t twin1 = AddUser("twin1", 2, "01");
  const std::int64_t twin2 = AddUser("twin2", 2, "01");
  const std::int64_t empty = AddUser("empty", 2, "01");
  Exec("UPDATE users SET telegram = 'Bound_Name', chatid = 500 WHERE id = ?", {bound});
  Exec("UPDATE users SET telegram = 'Plain_Name' WHERE id = ?", {plain});
  Exec("UPDATE users SET telegram = '@at_name' WHERE id = ?", {at});
  Exec("UPDATE users SET telegram = 'twin' WHERE id IN (?, ?)", {twin1, twin2});
  Exec("UPDATE users SET telegram = '@' WHERE id = ?", {empty});

  struct Case {
    std::int64_t sender;
    std::string username;
    std::int64_t want;
  };
  const Case cases[] = {
      {500, "someone_else", bound},  // a bound user answers to its chat id, whatever the name
      {600, "Bound_Name", 0},        // never again to its name
      {0, "plain_name", 0},          // no sender id
      {601, "", 0},                  // no user name never matches an empty field
      {602, "@", 0},
      {603, "twin", 0},            // a name two users hold names nobody
      {604, "PLAIN_NAME", plain},  // Latin case does not matter; the chat id is stored
      {604, "", plain},            // and from then on the id alone is enough
      {605, "plain_name", 0},      // a second account with the same name is not let in
      {606, "at_name", at},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TelegramAccess(*db_, {c.sender, c.username}), c.want)
        << c.sender << " " << c.username;
  EXPECT_EQ(ChatOf(plain), 604);
  EXPECT_EQ(ChatOf(at), 606);
  EXPECT_EQ(ChatOf(bound), 500);
  EXPECT_EQ(ChatOf(empty), 0);
  EXPECT_EQ(ChatOf(twin1) + ChatOf(twin2), 0);

  ASSERT_TRUE(TeamChat(*db_, plain, 0));
  EXPECT_EQ(ChatOf(plain), 0);
  EXPECT_EQ(TelegramAccess(*db_, {607, "@Plain_Name"}), plain);
  EXPECT_EQ(ChatOf(plain), 607);
}

}  // namespace
}  // namespace velmora::telegram::testing
