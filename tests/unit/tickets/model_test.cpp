// The ticket model: stored forms, states, the lock release, rollbacks and what would go to
// Telegram.
#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "sys/idkey.h"
#include "tickets_testing.h"

namespace velmora::tickets::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the way of a message from its escaped form to the rows in the database and on to the
// notices for Telegram. The first tests call the text and number helpers alone; the rest use the
// fixture's database through NewTicket, NewTopic, AnswerTopic and lock, then read the tables with
// SQL. Where a call must be refused or fail, the stored state is compared with what was there
// before it. Two tests run the calls from several threads, and the last puts a recording channel
// in place of the real one.
TEST(EscapeHTML, ReplacesTheFiveCharactersOnce) {
  struct Case {
    std::string in, out;
  };
  // Each input character is handled once: in "&lt;" the ampersand is plain input and becomes
  // "&amp;", giving "&amp;lt;", while the ampersands that escaping itself adds are left alone.
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"<&>'\"", "&lt;&amp;&gt;&#39;&#34;"},
           {"&lt;", "&amp;lt;"},
           {"Tom's \"car\"", "Tom&#39;s &#34;car&#34;"},
           {"", ""},
       }) {
    EXPECT_EQ(EscapeHTML(c.in), c.out) << c.in;
  }
}

TEST(EscapeHTML, WithinASizeCutsBeforeEscapingAndSplitsNoEntityOrCharacter) {
  struct Case {
    std::string in;
    std::size_t size;
    std::string out;
  };
  // The size limits the escaped output and counts characters, not bytes: "яя" fits in 2 although
  // it takes four bytes. In "ab<cd" the first two letters and "&lt;" fill 6 exactly. For "&&"
  // within 9 the first sign takes five, the second would bring it to ten, so only one is kept.
  for (const Case& c : std::vector<Case>{
           {"abcdef", 4, "abcd"},
           {"ab<cd", 4, "ab"},  // "&lt;" would need four more
           {"ab<cd", 6, "ab&lt;"},
           {"яяя", 2, "яя"},
           {"a😀b", 2, "a😀"},
           {"&&", 9, "&amp;"},
           {"", 3, ""},
       }) {
    EXPECT_EQ(EscapeHTMLWithin(c.in, c.size), c.out) << c.in << " within " << c.size;
  }
}

TEST(TicketNumber, AcceptsDecimalDigitsOnly) {
  // Zero is no valid ticket number, so falling back to 0 cannot hide a failed conversion.
  EXPECT_EQ(TicketNumber("42").value_or(0), 42);
  EXPECT_EQ(TicketNumber("9223372036854775807").value_or(0), INT64_MAX);
  // The long number is one above the largest 64-bit value and must be refused, not wrapped round.
  // Zeros alone are refused too, as are signs, blanks and anything after the digits.
  for (std::string bad :
       {"", "abc", "1x", "-1", "+1", " 1", "1.0", "0", "00", "9223372036854775808", "1 OR 1=1"}) {
    EXPECT_FALSE(TicketNumber(bad)) << bad;
  }
}

using Model = TicketsTest;

TEST_F(Model, TitleAndTextAreStoredEscapedAndTheUsernameUnchanged) {
  NewTicketReq req{.Title = "<b>Tom & Jerry's 'jam'",
                   .Text = "a < b & c",
                   .Source = "web",
                   .Username = "<Ann> & 'co'"};
  ASSERT_TRUE(NewTicket(*w_, req));
  std::int64_t id = Int("SELECT max(id) FROM tickets");
  EXPECT_EQ(Text("SELECT title FROM tickets WHERE id=?", {id}),
            "&lt;b&gt;Tom &amp; Jerry&#39;s &#39;jam&#39;");
  EXPECT_EQ(Text("SELECT username FROM tickets WHERE id=?", {id}), "<Ann> & 'co'");
  EXPECT_EQ(Text("SELECT text FROM topics WHERE ticket=?", {id}), "a &lt; b &amp; c");
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateWaiting);
  EXPECT_GT(Int("SELECT last FROM tickets WHERE id=?", {id}), 0);
  EXPECT_GT(Int("SELECT time FROM topics WHERE ticket=?", {id}), 0);
  // The key is the number and the stored random half.
  std::string rand = Text("SELECT rand FROM tickets WHERE id=?", {id});
  EXPECT_EQ(rand.size(), 12u);
  // NewTicket fills in the hash of the request it was given, which is why the request is a named
  // variable and not a temporary.
  EXPECT_EQ(req.Hash, sys::SetIDHash(id, rand));

  // Read back as stored: the client decodes the entities once and shows the title as text; the
  // message's entities stay entities in its HTML.
  TicketResp t;
  ASSERT_TRUE(GetTicket(*w_, std::to_string(id), t));
  EXPECT_EQ(t.Title, "&lt;b&gt;Tom &amp; Jerry&#39;s &#39;jam&#39;");
  EXPECT_EQ(t.Username, "<Ann> & 'co'");
  ASSERT_EQ(t.Topics.size(), 1u);
  EXPECT_EQ(t.Topics[0].Text, "<p>a &lt; b &amp; c</p>\n");
}

TEST_F(Model, ALongTitleIsCutToItsSizeWithoutLosingTheMessage) {
  std::string title(100, 'x');
  // Adds sixty thousand characters before escaping, far more than the title can hold.
  for (int i = 0; i < 20'000; ++i) title += "<я>";
  NewTicketReq req{.Title = title, .Text = "the message", .Source = "web"};
  ASSERT_TRUE(NewTicket(*w_, req));
  std::int64_t id = Int("SELECT max(id) FROM tickets");
  // 100 letters, then as many whole "&lt;я&gt;" as fit in the 128 characters.
  EXPECT_EQ(Text("SELECT title FROM tickets WHERE id=?", {id}),
            std::string(100, 'x') + "&lt;я&gt;&lt;я&gt;&lt;я&gt;");
  // Each "&lt;я&gt;" takes 4 + 1 + 4 = 9 characters, so three of them make 100 + 27 = 127. The
  // next "&lt;" would reach 131, so the last place stays empty rather than hold a broken entity.
  EXPECT_EQ(Int("SELECT length(title) FROM tickets WHERE id=?", {id}), 127);
  EXPECT_EQ(Text("SELECT text FROM topics WHERE ticket=?", {id}), "the message");
}

TEST_F(Model, MessagesSetTheStateAndReleaseTheLock) {
  std::int64_t op = AddUser("anna", 2, "03");
  std::int64_t id = Ticket();
  const std::string sid = std::to_string(id);
  ASSERT_TRUE(tickets::lock(*db_, op, sid, true));
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {id}), op);

  // A message with a user id is an operator's answer: it marks the ticket answered, records who
  // answered and drops the lock taken above.
  ASSERT_TRUE(NewTopic(*w_, {.ID = sid, .Text = "Try again", .UserID = static_cast<int>(op)}));
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateAnswered);
  EXPECT_EQ(Int("SELECT userid FROM tickets WHERE id=?", {id}), op);
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {id}), 0);

  // A state change touches nothing else.
  ASSERT_TRUE(tickets::lock(*db_, op, sid, true));
  ASSERT_TRUE(NewTopic(*w_, {.ID = sid,
                             .Text = "closed",
                             .UserID = static_cast<int>(op),
                             .State = kStateClosed,
                             .StateOnly = true}));
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateClosed);
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {id}), op);

  // The customer writing to a closed ticket opens it again, waiting, and frees it.
  ASSERT_TRUE(NewTopic(*w_, {.ID = sid, .Text = "Still broken"}));
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateWaiting);
  EXPECT_EQ(Int("SELECT userid FROM tickets WHERE id=?", {id}), 0);
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {id}), 0);
  // The opening message, the answer, the closing note and the customer's last message. The state
  // change writes a row of its own, although it leaves the lock alone.
  EXPECT_EQ(Int("SELECT count(*) FROM topics WHERE ticket=?", {id}), 4);

  // Refusals write nothing.
  const std::string before = Snapshot();
  // An empty text, an unknown number and a title in place of a number must all fail before
  // anything is written.
  EXPECT_EQ(NewTopic(*w_, {.ID = sid, .Text = ""}).error().Message(), "empty topic");
  EXPECT_FALSE(NewTopic(*w_, {.ID = "999", .Text = "x"}));
  EXPECT_FALSE(NewTopic(*w_, {.ID = "Printer", .Text = "x"}));  // a title is no ticket number
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Model, TelegramMessagesContinueTheOpenTicketOfTheChat) {
  NewTicketReq first{.Title = "t", .Text = "one", .Source = "bot", .ChatID = 77, .BotID = 3};
  ASSERT_TRUE(NewTicket(*w_, first));
  // Only a message that opens a ticket gets a hash. The second one joins the open ticket of the
  // same chat and bot, so its hash stays empty.
  EXPECT_FALSE(first.Hash.empty());
  NewTicketReq second{.Title = "t", .Text = "two", .Source = "bot", .ChatID = 77, .BotID = 3};
  ASSERT_TRUE(NewTicket(*w_, second));
  EXPECT_TRUE(second.Hash.empty());
  EXPECT_EQ(Int("SELECT count(*) FROM tickets"), 1);
  EXPECT_EQ(Int("SELECT count(*) FROM topics"), 2);
  TicketBot bot;
  EXPECT_TRUE(IsTicketBot(*w_, "1", bot));
  EXPECT_EQ(bot.ChatID, 77);
  EXPECT_EQ(bot.BotID, 3);

  Exec("UPDATE tickets SET state = 2");
  // With the ticket closed there is nothing left to continue, so the same message now opens a
  // second one.
  ASSERT_TRUE(NewTicket(*w_, second));
  EXPECT_EQ(Int("SELECT count(*) FROM tickets"), 2);

  TicketBot none;
  // Success means only that the lookup worked, not that the ticket exists. For an unknown number
  // the chat id stays 0, and that is what a caller has to test.
  EXPECT_TRUE(IsTicketBot(*w_, "999", none));
  EXPECT_EQ(none.ChatID, 0);
}

TEST_F(Model, MessagesOfOneChatArrivingTogetherOpenOneTicket) {
  constexpr int kMessages = 8;
  std::vector<std::thread> threads;
  // Each thread writes its own int without a lock. A vector of bool would not allow this, since it
  // may pack neighbouring flags into one byte.
  std::vector<int> failed(kMessages, 0);
  for (int i = 0; i < kMessages; ++i) {
    threads.emplace_back([&, i] {
      // Each webhook call has its own request.
      web::Request req = web::testing::MakeRequest("POST", "/tg/1-4");
      web::Response res;
      web::Web w(req, res);
      w.WS = ws_;
      w.Lang = &core::DefaultLang();
      NewTicketReq message{
          .Title = "t", .Text = "m" + std::to_string(i), .Source = "bot", .ChatID = 88, .BotID = 4};
      // Whichever thread comes first opens the ticket, and the other seven must find it and add
      // their messages to it. Looking for the open ticket and creating one therefore have to act
      // as a single step.
      if (!NewTicket(w, message)) failed[i] = 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(failed, ::testing::Each(0));
  EXPECT_EQ(Int("SELECT count(*) FROM tickets WHERE chatid = 88"), 1);
  EXPECT_EQ(Int("SELECT count(*) FROM topics"), kMessages);
}

TEST_F(Model, AFailedStepLeavesNoTicketTopicFileRecordOrBytes) {
  // Rolling back the database does not remove files from the disk, so the stored bytes are counted
  // apart from the rows.
  auto storage_files = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "ws/1/storage"))
      if (e.is_regular_file() && e.path().filename() != "units.txt") ++n;
    return n;
  };
  const db::FileUpload note{.Name = "n.txt", .Size = 3, .Mime = "text/plain", .Bytes = "abc"};
  // The database refuses this file's record, after the ticket and message rows are written.
  Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON storage WHEN NEW.name = 'refused.bin' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  const db::FileUpload broken{
      .Name = "refused.bin", .Size = 4, .Mime = "application/octet-stream", .Bytes = "nope"};
  // The ticket row is written before the message fails: it goes with the transaction.
  NewTicketReq empty{.Title = "t", .Text = "", .Source = "web", .Files = {note}};
  // The error comes from the message, after the ticket row. The hash must stay empty as well, or
  // the caller would hold a key to a ticket that was rolled back.
  EXPECT_EQ(NewTicket(*w_, empty).error().Message(), "Текст is empty");
  EXPECT_TRUE(empty.Hash.empty());
  // A file that cannot be stored fails after both rows are written.
  NewTicketReq picture{.Title = "t", .Text = "see", .Source = "web", .Files = {broken}};
  EXPECT_FALSE(NewTicket(*w_, picture));
  EXPECT_EQ(Int("SELECT count(*) FROM tickets"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM topics"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM storage"), 0);
  EXPECT_EQ(storage_files(), 0u);

  // The same for a message of an existing ticket: its row keeps its state and lock.
  std::int64_t id = Ticket();
  const std::string before = Snapshot();
  // Without the rollback this answer would have changed the state and added a message before its
  // file failed.
  EXPECT_FALSE(
      NewTopic(*w_, {.ID = std::to_string(id), .Text = "x", .UserID = 1, .Files = {broken}}));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(storage_files(), 0u);

  // And a good file is stored with its message.
  ASSERT_TRUE(NewTopic(*w_, {.ID = std::to_string(id), .Text = "x", .UserID = 1, .Files = {note}}));
  TicketResp t;
  ASSERT_TRUE(GetTicket(*w_, std::to_string(id), t));
  ASSERT_EQ(t.Topics.size(), 2u);
  ASSERT_EQ(t.Topics[1].Files.size(), 1u);
  EXPECT_EQ(t.Topics[1].Files[0].Name, "n.txt");
}

TEST_F(Model, AnswerChecksAreMadeInsideTheTransaction) {
  std::int64_t a = AddUser("anna", 2, "03");
  std::int64_t b = AddUser("boris", 2, "03");
  std::int64_t id = Ticket();
  const std::string sid = std::to_string(id);
  ASSERT_TRUE(tickets::lock(*db_, a, sid, true));
  const std::string before = Snapshot();
  // As if the lock was taken between the route's check and the store.
  NewTopicReq answer{.ID = sid, .Text = "mine", .UserID = static_cast<int>(b)};
  // An error falls back to None here, so only a real Locked passes. The later check for None falls
  // back to Locked for the same reason.
  EXPECT_EQ(AnswerTopic(*w_, answer, 1, true).value_or(Refusal::None), Refusal::Locked);
  // As if a message came in meanwhile.
  answer.UserID = static_cast<int>(a);
  // The holder passes the lock check now, but 0 does not fit a ticket that already has one
  // message, so the answer is refused. With 1 the same answer goes through.
  EXPECT_EQ(AnswerTopic(*w_, answer, 0, true).value_or(Refusal::None), Refusal::Changed);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(AnswerTopic(*w_, answer, 1, true).value_or(Refusal::Locked), Refusal::None);
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {id}), 0);
  // A missing ticket is an error, not one of the refusals.
  EXPECT_FALSE(AnswerTopic(*w_, {.ID = "999", .Text = "x", .UserID = 1}, 5, true));
}

TEST_F(Model, ManyOperatorsTakingOneFreeTicketLeaveOneHolder) {
  std::int64_t id = Ticket();
  constexpr int kOperators = 8;
  std::vector<std::string> answers(kOperators);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOperators; ++i) {
    threads.emplace_back([&, i] {
      // The holders are 100 to 107, so the index into answers is the holder's id less 100.
      auto r = tickets::lock(*db_, 100 + i, std::to_string(id), true);
      answers[i] = r ? *r : "error: " + r.error().Message();
    });
  }
  for (auto& t : threads) t.join();
  int taken = 0;
  for (const std::string& a : answers) {
    // An empty answer means the lock was taken. The others get the notice, and an error would
    // match neither.
    if (a.empty()) {
      ++taken;
    } else {
      EXPECT_EQ(a, Lng("islockticket"));
    }
  }
  EXPECT_EQ(taken, 1);
  std::int64_t holder = Int("SELECT lockid FROM tickets WHERE id=?", {id});
  // The one told that it holds the ticket must also be the one stored in the row.
  EXPECT_TRUE(answers[holder - 100].empty());
}

// Records what would go to Telegram.
struct Recorder : Channel {
  bool CustomerBot(web::Web&, int) override { return true; }
  Status SendAnswer(web::Web&, int bot, std::int64_t chat, std::string_view text,
                    const std::vector<db::FileUpload>& files) override {
    // Bot 2, chat 5 and no files give "2/5: a & b +0".
    sent.push_back(std::to_string(bot) + "/" + std::to_string(chat) + ": " + std::string(text) +
                   " +" + std::to_string(files.size()));
    return {};
  }
  bool TeamBot(web::Web&) override { return true; }
  void NotifyTeam(web::Web&, std::string_view, std::string_view text, std::int64_t only,
                  std::int64_t except) override {
    team.push_back(std::string(text) + " only=" + std::to_string(only) +
                   " except=" + std::to_string(except));
  }
  std::vector<std::string> sent, team;
};

TEST_F(Model, TelegramIsToldOnlyWhenTheHostIsNotLocalhost) {
  Recorder rec;
  SetChannel(&rec);
  std::int64_t op = AddUser("anna", 2, "03");
  auto run = [&] {
    NewTicketReq req{.Title = "t", .Text = "hi", .Source = "support", .ChatID = 5, .BotID = 2};
    EXPECT_TRUE(NewTicket(*w_, req));
    // The ticket just created has the highest id, which differs between the two runs.
    std::string id = std::to_string(Int("SELECT max(id) FROM tickets"));
    NewTopicReq customer{.ID = id, .Text = "more"};
    EXPECT_TRUE(NewTopic(*w_, customer));  // nobody answered yet: nobody is told
    NewTopicReq answer{.ID = id, .Text = "a & b", .UserID = static_cast<int>(op)};
    EXPECT_TRUE(NewTopic(*w_, answer));
    EXPECT_TRUE(NewTopic(*w_, answer));  // not the first answer: no notice
    EXPECT_TRUE(NewTopic(*w_, customer));
    EXPECT_TRUE(NewTopic(*w_, {.ID = id,
                               .Text = "closed",
                               .UserID = static_cast<int>(op),
                               .State = kStateClosed,
                               .StateOnly = true}));
    Exec("UPDATE tickets SET state = 2");
  };

  core::Config cfg = core::Cfg();
  // The port is part of the host setting and must not stop it from counting as localhost.
  cfg.host = "localhost:8080";
  core::SetConfig(cfg);
  run();
  EXPECT_THAT(rec.sent, IsEmpty());
  EXPECT_THAT(rec.team, IsEmpty());

  cfg.host = "help.example.com";
  core::SetConfig(cfg);
  run();
  const std::string op_text = std::to_string(op);
  // One entry for each of the two answers of the second run. The text goes out as typed, not as "a
  // &amp; b", and the closing note is not sent.
  EXPECT_THAT(rec.sent, ElementsAre("2/5: a & b +0", "2/5: a & b +0"));
  // The ticket is #2 because the silent first run created #1. The new ticket is announced to all,
  // the first answer to all but its author, and the customer's later message only to the operator
  // who answered. A 0 sets no limit.
  EXPECT_THAT(rec.team, ElementsAre("Новый тикет #2 (support) only=0 except=0",
                                    "Name anna ответил(а) на #2 only=0 except=" + op_text,
                                    "Пришло сообщение в тикет #2 only=" + op_text + " except=0"));
}

}  // namespace
}  // namespace velmora::tickets::testing
