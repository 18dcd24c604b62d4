// Conversations through Telegram in the real program: customers write to a customer bot and get
// the operators' answers in their chat, with files both ways; operators join the team, take
// tickets, read digests and answer from the notification bot.
#include "telegram_program.h"

namespace velmora::testing {
namespace {

constexpr std::int64_t kCustomer = 501;
constexpr std::int64_t kBossChat = 900;
constexpr std::int64_t kOpChat = 901;

class TelegramChat : public TelegramProgram {
 protected:
  void SetUp() override {
    TelegramProgram::SetUp();
    customer_token_ = fake_.AddBot(8002, "desk_help_bot");
    for (std::int64_t chat : {kCustomer, kOpChat, std::int64_t{902}, std::int64_t{903}})
      fake_.Control("chats", {{"chat_id", chat}});
    Start(true);
    boss_ = SignIn("boss");
    // The customer bot is number 1 (path tg/2-2), the notification bot number 2 (tgcmd/2-3).
    json added =
        Post("admin/tgcreate",
             {{"table", "tgbots"}, {"id", "0"}, {"values", {{"token", customer_token_}}}}, boss_);
    ASSERT_FALSE(added.contains("error")) << added.dump();
    ASSERT_TRUE(Eventually("setWebhook", [&](const json& c) {
      return c["params"]["url"] == "https://127.0.0.1:8443/tg/2-2";
    }));
  }
  void ConnectTeamBot() {
    json bot = Post("admin/tgnfycreate", {{"token", token_}}, boss_);
    ASSERT_TRUE(bot.contains("id")) << bot.dump();
    ASSERT_TRUE(Eventually("setWebhook", [&](const json& c) {
      return c["params"]["url"] == "https://127.0.0.1:8443/tgcmd/2-3";
    }));
  }

  //! An update with a message from a private chat whose sender has the chat's id.
  static json Message(std::int64_t chat, const json& fields, const std::string& username = "ann",
                      bool bot = false) {
    json m = {{"message_id", 1},
              {"date", 1765000000},
              {"chat", {{"id", chat}, {"type", "private"}}},
              {"from",
               {{"id", chat},
                {"is_bot", bot},
                {"first_name", "Ann"},
                {"last_name", "Lee"},
                {"username", username}}}};
    m.update(fields);
    return {{"message", m}};
  }
  json ToCustomerBot(const json& update) { return Deliver(customer_token_, "tg/2-2", update); }
  json ToTeamBot(std::int64_t chat, const std::string& text, const std::string& username) {
    return Deliver(token_, "tgcmd/2-3", Message(chat, {{"text", text}}, username));
  }

  //! The texts sent so far to the chat through the bot.
  std::vector<std::string> Sent(const std::string& token, std::int64_t chat) {
    std::vector<std::string> out;
    for (const auto& c : fake_.Calls("sendMessage"))
      if (c["token"] == token && c["params"]["chat_id"] == std::to_string(chat))
        out.push_back(c["params"]["text"]);
    return out;
  }
  //! Waits until n texts were sent to the chat through the bot, and gives them.
  std::vector<std::string> SentAtLeast(const std::string& token, std::int64_t chat, std::size_t n) {
    Until([&] { return Sent(token, chat).size() >= n; });
    return Sent(token, chat);
  }
  std::int64_t Int(const std::string& query) {
    std::string v = Sql(query);
    try {
      return std::stoll(v);
    } catch (...) {
      ADD_FAILURE() << query << ": " << v;
      return -1;
    }
  }
  std::int64_t Topics(std::int64_t ticket) {
    return Int("SELECT count(*) FROM topics WHERE ticket = " + std::to_string(ticket));
  }
  std::int64_t OpenTicket() {
    return Int("SELECT ifnull(max(id), 0) FROM tickets WHERE chatid = 501 AND state < 2");
  }

  std::string customer_token_;
  std::string boss_;
};

TEST_F(TelegramChat, CustomerMessagesBecomeTicketsAndMessages) {
  const std::int64_t before = Int("SELECT count(*) FROM tickets");
  json r = ToCustomerBot(Message(kCustomer, {{"text", "Hello"}}));
  EXPECT_EQ(r["status"], 200) << r.dump();
  EXPECT_EQ(r["body"], "");
  const std::int64_t first = OpenTicket();
  ASSERT_GT(first, 0);
  EXPECT_EQ(Sql("SELECT title, source, username, botid, state FROM tickets WHERE id = " +
                std::to_string(first)),
            "Без темы|desk_help_bot|Ann Lee|1|0");

  // A second text joins the open ticket; a delivery Telegram repeats is stored once.
  json again = Message(kCustomer, {{"text", "Second"}});
  again["update_id"] = 7777;
  ToCustomerBot(again);
  EXPECT_EQ(ToCustomerBot(again)["status"], 200);
  EXPECT_EQ(Topics(first), 2);
  EXPECT_EQ(Int("SELECT count(*) FROM tickets"), before + 1);

  // /start without a welcome sends nothing; with one, the customer reads it as it was typed.
  ToCustomerBot(Message(kCustomer, {{"text", "/start"}}));
  json welcome = Post(
      "admin/tgcreate",
      {{"table", "tgbots"}, {"id", "1"}, {"values", {{"welcome", "Hi <there> & 'you'"}}}}, boss_);
  ASSERT_FALSE(welcome.contains("error")) << welcome.dump();
  ToCustomerBot(Message(kCustomer, {{"text", "/start"}}));
  EXPECT_THAT(SentAtLeast(customer_token_, kCustomer, 1),
              ::testing::ElementsAre("Hi <there> & 'you'"));
  EXPECT_EQ(Topics(first), 2);

  // /close closes the ticket and says so; the next text opens a new ticket.
  ToCustomerBot(Message(kCustomer, {{"text", "/close"}}));
  EXPECT_EQ(SentAtLeast(customer_token_, kCustomer, 2).back(),
            "Ваше обращение закрыто. Вы можете задать новый вопрос.");
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id = " + std::to_string(first)), 2);
  ToCustomerBot(Message(kCustomer, {{"text", "/close please"}}));
  const std::int64_t second = OpenTicket();
  EXPECT_GT(second, first);

  // A photo with a caption: the first size above 2000 pixels is fetched, and bytes that only
  // claim to be a JPEG are stored as they came.
  json small = fake_.Control("files", {{"token", customer_token_}, {"length", 100}});
  json big = fake_.Control(
      "files",
      {{"token", customer_token_}, {"name", "photo_3.jpg"}, {"base64", "bm90IGEganBlZw=="}});
  json larger = fake_.Control("files", {{"token", customer_token_}, {"length", 300}});
  ToCustomerBot(Message(
      kCustomer,
      {{"caption", "see"},
       {"photo",
        {{{"file_id", small["file_id"]}, {"file_size", 100}, {"width", 90}, {"height", 90}},
         {{"file_id", big["file_id"]}, {"file_size", 10}, {"width", 2560}, {"height", 1440}},
         {{"file_id", larger["file_id"]},
          {"file_size", 300},
          {"width", 4000},
          {"height", 3000}}}}}));
  ASSERT_TRUE(Until([&] { return Topics(second) == 2; })) << ReadText(dir_ / "log" / "error.log");
  EXPECT_EQ(Sql("SELECT t.text, s.name, s.size, s.mime FROM topics t JOIN storage s ON s.iditem "
                "= t.id AND s.tbl = 'topics' WHERE t.ticket = " +
                std::to_string(second)),
            "see|photo_3.jpg|10|image/jpeg");

  // A voice without caption is "Без текста" with the file; a document above 6,000,000 bytes
  // is refused in the chat and the rest of its message kept.
  json voice =
      fake_.Control("files", {{"token", customer_token_}, {"name", "v.oga"}, {"length", 64}});
  ToCustomerBot(Message(kCustomer, {{"voice",
                                     {{"file_id", voice["file_id"]},
                                      {"file_size", 64},
                                      {"mime_type", "audio/ogg"},
                                      {"duration", 2}}}}));
  ToCustomerBot(
      Message(kCustomer,
              {{"caption", "contract"},
               {"document",
                {{"file_id", "huge"}, {"file_name", "contract.pdf"}, {"file_size", 6'000'001}}}}));
  ASSERT_TRUE(Until([&] { return Topics(second) == 4; })) << ReadText(dir_ / "log" / "error.log");
  EXPECT_EQ(Sql("SELECT t.text || ':' || ifnull(s.name, '') || ':' || ifnull(s.mime, '') FROM "
                "topics t LEFT JOIN storage s ON s.iditem = t.id AND s.tbl = 'topics' WHERE "
                "t.ticket = " +
                std::to_string(second) + " ORDER BY t.id LIMIT 2 OFFSET 2"),
            "Без текста:v.oga:audio/ogg\ncontract::");
  EXPECT_EQ(SentAtLeast(customer_token_, kCustomer, 3).back(),
            "Файл «contract.pdf» не принят: он больше 6 000 000 байт. Остальное сообщение "
            "передано в поддержку.");
}

TEST_F(TelegramChat, RefusedDeliveriesChangeNothing) {
  const std::string snapshot = Sql("SELECT count(*), max(id) FROM topics");
  // Other bots get one fixed answer.
  ToCustomerBot(Message(903, {{"text", "spam"}}, "robot", true));
  EXPECT_THAT(SentAtLeast(customer_token_, 903, 1),
              ::testing::ElementsAre("This bot does not communicate with other bots."));

  // A wrong secret: an empty reply, nothing stored, and no secret in the log.
  const std::string secret = fake_.Webhook(customer_token_)["secret_token"];
  json r = Deliver(customer_token_, "tg/2-2", Message(kCustomer, {{"text", "forged"}}),
                   std::string("wrong-secret-value"));
  EXPECT_EQ(r["status"], 200);
  // Malformed paths, unknown workspaces and bots, and a bot of the other kind are not found.
  for (const char* path : {"tg/2-2-2", "tg/2-9", "tg/9-2", "tgcmd/2-2", "tg/22"}) {
    json nf = Deliver(customer_token_, path, Message(kCustomer, {{"text", "x"}}));
    EXPECT_EQ(nf["status"], 404) << path;
    EXPECT_EQ(nf["body"], "404 page not found\n") << path;
  }
  // A body that is not an update, with the right secret, and an update without a message.
  std::string raw =
      "POST /tg/2-2 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "X-Telegram-Bot-Api-Secret-Token: " +
      secret + "\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"update_";
  EXPECT_EQ(StatusOf(Exchange(port_, raw)), 200);
  EXPECT_EQ(Deliver(customer_token_, "tg/2-2", {{"edited_message", {{"text", "x"}}}})["status"],
            200);
  EXPECT_EQ(Sql("SELECT count(*), max(id) FROM topics"), snapshot);
  Stop();
  std::string errors = ReadText(dir_ / "log" / "error.log");
  EXPECT_NE(errors.find("invalid token secret"), std::string::npos);
  EXPECT_EQ(errors.find("wrong-secret-value"), std::string::npos);
  EXPECT_EQ(errors.find(secret), std::string::npos);

  // A bot that could not be started: Telegram is asked to come again.
  fake_.Control("fail",
                {{"method", "getMe"}, {"token", customer_token_}, {"status", 502}, {"times", 10}});
  Start(true);
  EXPECT_EQ(Deliver(customer_token_, "tg/2-2", Message(kCustomer, {{"text", "later"}}))["status"],
            503);
  EXPECT_EQ(Sql("SELECT count(*), max(id) FROM topics"), snapshot);
}

// A multipart answer of the operator with files under "attach".
std::string AnswerRequest(const json& body, const std::string& cookie,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string boundary = "----velmoratest";
  std::string data = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
                     body.dump() + "\r\n";
  for (const auto& [name, bytes] : files)
    data += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"" +
            name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  data += "--" + boundary + "--\r\n";
  return "POST /tickets/answer HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; "
         "boundary=" +
         boundary + "\r\nCookie: " + cookie + "\r\nContent-Length: " + std::to_string(data.size()) +
         "\r\nConnection: close\r\n\r\n" + data;
}

TEST_F(TelegramChat, OperatorsAnswersReachTheCustomersChat) {
  ToCustomerBot(Message(kCustomer, {{"text", "Where is my order?"}}));
  const std::int64_t ticket = OpenTicket();
  ASSERT_GT(ticket, 0);
  const std::string id = std::to_string(ticket);
  Post("tickets/lock", {{"id", id}, {"lock", true}}, boss_);
  std::string res =
      Exchange(port_,
               AnswerRequest({{"id", id}, {"value", "On its way <b>today</b>"}, {"count", 1}},
                             boss_, {{"invoice.pdf", "first file"}, {"photo.png", "second file"}}),
               20s);
  EXPECT_EQ(res.find("\"error\""), std::string::npos) << res;

  // The text, then both files in the order they were attached.
  json calls = fake_.Calls();
  std::vector<std::string> seen;
  for (const auto& c : calls) {
    if (c["token"] != customer_token_) continue;
    if (c["method"] == "sendMessage")
      seen.push_back("text:" + c["params"]["text"].get<std::string>());
    if (c["method"] == "sendDocument")
      seen.push_back("file:" + c["files"][0]["filename"].get<std::string>() + ":" +
                     c["files"][0]["base64"].get<std::string>());
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        "text:On its way <b>today</b>",
                        "file:invoice.pdf:Zmlyc3QgZmlsZQ==", "file:photo.png:c2Vjb25kIGZpbGU="));

  // Telegram refusing the message: the operator is told, the answer stays stored.
  fake_.Control("fail", {{"method", "sendMessage"},
                         {"status", 403},
                         {"description", "Forbidden: bot was blocked by the user"}});
  json failed =
      Post("tickets/answer", {{"id", id}, {"value", "Still there?"}, {"count", 2}}, boss_);
  EXPECT_THAT(failed.value("message", ""),
              ::testing::HasSubstr(
                  "клиенту в Телеграм не отправлен: sendMessage: 403 Forbidden: bot was blocked"));
  EXPECT_EQ(Topics(ticket), 3);
  EXPECT_EQ(failed["topics"].size(), 3u);

  // A stopped bot: stored, and said plainly that the customer did not get it.
  ASSERT_FALSE(Post("admin/tgdelete", {{"table", "tgbots"}, {"id", "1"}}, boss_).contains("error"));
  json stopped = Post("tickets/answer", {{"id", id}, {"value", "Hello?"}, {"count", 3}}, boss_);
  EXPECT_THAT(stopped.value("message", ""), ::testing::HasSubstr("отключён или остановлен"));
  EXPECT_EQ(Topics(ticket), 4);
}

TEST_F(TelegramChat, OperatorsWorkFromTheNotificationBot) {
  ConnectTeamBot();
  fake_.Control("reset");
  ToCustomerBot(Message(kCustomer, {{"text", "Где заказ?"}}));
  const std::int64_t ticket = OpenTicket();
  ASSERT_GT(ticket, 0);
  const std::string id = std::to_string(ticket);
  EXPECT_THAT(SentAtLeast(token_, kBossChat, 1),
              ::testing::ElementsAre("Новый тикет #" + id + " (desk_help_bot)"));

  // Joining: the profile's user name binds the chat; strangers and groups are refused.
  ToTeamBot(kOpChat, "/start", "OP_ONE");
  EXPECT_THAT(SentAtLeast(token_, kOpChat, 1),
              ::testing::ElementsAre("Вы добавлены в список рассылки уведомлений.\nКоманда /off "
                                     "удалит вас из списка рассылки\n"));
  EXPECT_EQ(Sql("SELECT chatid FROM users WHERE login = 'op1'"), "901");
  ToTeamBot(902, "/open " + id, "nobody");
  EXPECT_THAT(
      SentAtLeast(token_, 902, 1),
      ::testing::ElementsAre("Укажите ваш @username в настройках профиля в системе поддержки"));
  json group = Message(kOpChat, {{"text", "/open " + id}}, "op_one");
  group["message"]["chat"] = {{"id", -100}, {"type", "group"}};
  Deliver(token_, "tgcmd/2-3", group);

  // A reader may not take tickets; the operator takes a free one and reads its digest.
  ToTeamBot(903, "/open " + id, "viewer_tg");
  EXPECT_THAT(SentAtLeast(token_, 903, 1),
              ::testing::ElementsAre("Для этой команды нужен полный доступ к обращениям."));
  ToTeamBot(kOpChat, "/open " + id, "op_one");
  auto sent = SentAtLeast(token_, kOpChat, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[1], ::testing::MatchesRegex("[0-9.]{10} [0-9:]{8} Ann Lee\nГде заказ\\?"));
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id = " + id),
            Int("SELECT id FROM users WHERE login = 'op1'"));

  // Held by someone else, and a number no ticket has.
  Post("tickets/lock", {{"id", "1"}, {"lock", true}}, boss_);
  ToTeamBot(kOpChat, "/open 1", "op_one");
  ToTeamBot(kOpChat, "/open 99999", "op_one");
  sent = SentAtLeast(token_, kOpChat, 4);
  EXPECT_THAT(std::vector(sent.begin() + 2, sent.end()),
              ::testing::ElementsAre("Это обращение уже взято в работу.", "Обращение не найдено"));

  // The answer: stored, delivered to the customer, announced to everybody but its author; it
  // releases the ticket, so the next one needs /open again. Texts without an answer get none.
  ToTeamBot(kOpChat, "/open " + id, "op_one");
  ToTeamBot(kOpChat, "#" + id + " Ваш заказ в пути", "op_one");
  ToTeamBot(kOpChat, "#" + id + " И ещё", "op_one");
  ToTeamBot(kOpChat, "#" + id, "op_one");
  ToTeamBot(kOpChat, "Привет", "op_one");
  sent = SentAtLeast(token_, kOpChat, 7);
  EXPECT_THAT(std::vector(sent.begin() + 5, sent.end()),
              ::testing::ElementsAre("Сообщение отправлено",
                                     "Возьмите обращение в работу командой /open номер"));
  EXPECT_THAT(SentAtLeast(customer_token_, kCustomer, 1),
              ::testing::ElementsAre("Ваш заказ в пути"));
  EXPECT_THAT(SentAtLeast(token_, kBossChat, 2),
              ::testing::ElementsAre("Новый тикет #" + id + " (desk_help_bot)",
                                     "Operator One ответил(а) на #" + id));

  // The customer's next message is told to the operator who answered last, and only to them.
  ToCustomerBot(Message(kCustomer, {{"text", "Спасибо"}}));
  sent = SentAtLeast(token_, kOpChat, 8);
  EXPECT_EQ(sent.back(), "Пришло сообщение в тикет #" + id);
  EXPECT_EQ(Sent(token_, kBossChat).size(), 2u);

  // The digest holds the newest run and the run before it.
  ToTeamBot(kOpChat, "/open " + id, "op_one");
  sent = SentAtLeast(token_, kOpChat, 9);
  EXPECT_THAT(sent.back(), ::testing::MatchesRegex(
                               "[0-9.]{10} [0-9:]{8} Operator One\nВаш заказ в пути\n--------\n"
                               "[0-9.]{10} [0-9:]{8} Ann Lee\nСпасибо"));

  // /off takes the operator off the list; any next message puts them back.
  ToTeamBot(kOpChat, "/off", "op_one");
  EXPECT_EQ(SentAtLeast(token_, kOpChat, 10).back(),
            "Получение уведомлений отключено. Для его возобновления выполните /start");
  EXPECT_EQ(Sql("SELECT chatid FROM users WHERE login = 'op1'"), "0");
  ToTeamBot(kOpChat, "Привет", "op_one");
  EXPECT_TRUE(Until([&] { return Sql("SELECT chatid FROM users WHERE login = 'op1'") == "901"; }));
  EXPECT_EQ(Sent(token_, -100).size(), 0u);
}

}  // namespace
}  // namespace velmora::testing
