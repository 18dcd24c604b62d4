// The operators' ticket routes as signed-in operators call them.
#include <gmock/gmock.h>

#include "tickets_testing.h"

namespace velmora::tickets::testing {
namespace {

using json = nlohmann::ordered_json;

// Drives the operators' ticket routes with JSON requests and checks both the reply and the rows
// left in the database. Before each test, SetUp adds two operators with equal rights, anna and
// boris, whose numbers are later compared with the lock holder and the last author. Lock and
// Answer wrap the two most frequent calls; the other routes go through Call directly. Refusals are
// checked by comparing a Snapshot taken before with one taken after.
class Routes : public TicketsTest {
 protected:
  void SetUp() override {
    TicketsTest::SetUp();
    a_ = AddUser("anna", 2, "03");
    b_ = AddUser("boris", 2, "03");
  }
  json Lock(std::int64_t id, bool take, const std::string& who) {
    return Call("tickets/lock", {{"id", std::to_string(id)}, {"lock", take}}, who);
  }
  // The count is how many messages the operator has seen. An answer goes in only when it matches
  // what the ticket holds, so each caller must pass the current number.
  json Answer(std::int64_t id, const std::string& text, int count, const std::string& who) {
    return Call("tickets/answer", {{"id", std::to_string(id)}, {"value", text}, {"count", count}},
                who);
  }
  std::int64_t a_ = 0, b_ = 0;
};

TEST_F(Routes, TicketReplyKeepsItsKeysInOrder) {
  std::int64_t id = Ticket("Printer", "It jams\nagain", "Ann");
  json r = Call("tickets/ticket", {{"id", std::to_string(id)}}, "anna");
  std::vector<std::string> keys;
  // An ordered_json keeps keys in the order they were sent, so this loop sees the reply's own
  // order and ElementsAre can check it.
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "open", "title", "username", "locked", "lockid",
                                           "lockme", "topics"));
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["open"], true);
  EXPECT_EQ(r["locked"], "");
  // Stops the test here on a wrong size, because the next line indexes the array.
  ASSERT_EQ(r["topics"].size(), 1u);
  json topic = r["topics"][0];
  keys.clear();
  for (auto& [k, v] : topic.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "text", "time", "user", "isanswer"));
  // The line break inside the message becomes a br tag, and the whole text is wrapped in one
  // paragraph.
  EXPECT_EQ(topic["text"], "<p>It jams<br />\nagain</p>\n");
  EXPECT_EQ(topic["isanswer"], false);
  // The time depends on the clock, so only its shape is checked.
  EXPECT_THAT(topic["time"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST_F(Routes, TwoOperatorsAndTheLock) {
  std::int64_t t4 = Ticket();
  std::int64_t t5 = Ticket();
  json r = Lock(t4, true, "anna");
  EXPECT_EQ(r["lockme"], true);
  EXPECT_EQ(r["locked"], "Name anna");
  EXPECT_FALSE(r.contains("message"));
  // Taking a second ticket frees the first.
  r = Lock(t5, true, "anna");
  EXPECT_EQ(r["lockid"], a_);
  // Read from the database because the reply describes only t5.
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {t4}), 0);

  // The other operator cannot take it, nor answer it.
  r = Lock(t5, true, "boris");
  // Unlike an access error, this refusal still carries the whole ticket, with the message added,
  // so the caller sees who holds it.
  EXPECT_EQ(r["message"], Lng("islockticket"));
  EXPECT_EQ(r["lockme"], false);
  EXPECT_EQ(r["locked"], "Name anna");
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id=?", {t5}), a_);
  // The count of 1 is correct here, so the lock alone must be what refuses the answer.
  r = Answer(t5, "me first", 1, "boris");
  EXPECT_EQ(r["message"], Lng("islockticket"));
  // Still only the customer's message: boris's text was not stored.
  EXPECT_EQ(r["topics"].size(), 1u);

  // The holder's answer is stored, answers the ticket and frees it.
  r = Answer(t5, "Fixed", 1, "anna");
  EXPECT_FALSE(r.contains("message")) << r.dump();
  EXPECT_EQ(r["lockme"], false);
  EXPECT_EQ(r["lockid"], 0);
  ASSERT_EQ(r["topics"].size(), 2u);
  EXPECT_EQ(r["topics"][1]["user"], "Name anna");
  EXPECT_EQ(r["topics"][1]["isanswer"], true);
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {t5}), kStateAnswered);

  // Releasing frees every open ticket of the operator.
  Lock(t4, true, "boris");
  r = Lock(t4, false, "boris");
  EXPECT_EQ(r["lockid"], 0);
}

TEST_F(Routes, AnAnswerAfterNewMessagesIsRefusedWithTheHistory) {
  std::int64_t id = Ticket();
  ASSERT_TRUE(NewTopic(*w_, {.ID = std::to_string(id), .Text = "more"}));
  // Taken after the customer's second message, so that message is part of the expected state.
  const std::string before = Snapshot();
  // The ticket now holds two messages but the answer claims to have seen one, so it is refused and
  // the reply brings both.
  json r = Answer(id, "old view", 1, "anna");
  EXPECT_EQ(r["message"], Lng("updticket"));
  EXPECT_EQ(r["topics"].size(), 2u);
  EXPECT_EQ(Snapshot(), before);
  // The count is right this time, which leaves the empty text as the only reason to refuse. This
  // reply is a bare error without the ticket.
  r = Answer(id, "", 2, "anna");
  EXPECT_EQ(r, json({{"error", "empty topic"}}));
  r = Answer(id, "new view", 2, "anna");
  // Two messages plus this answer make three, which also shows that neither refused attempt was
  // stored.
  EXPECT_EQ(r["topics"].size(), 3u);
}

TEST_F(Routes, CloseCloseAgainReopenAndAnswerAClosedTicket) {
  std::int64_t id = Ticket();
  const std::string sid = std::to_string(id);
  json r = Call("tickets/close", {{"id", sid}, {"close", true}}, "anna");
  EXPECT_EQ(r["open"], false);
  // Closing adds a message of its own, so the ticket goes from one message to two.
  ASSERT_EQ(r["topics"].size(), 2u);
  EXPECT_EQ(r["topics"][1]["text"], "<p>" + Lng("tikclose") + "</p>\n");
  // Closing a closed ticket adds no second notice; reopening an open one below behaves the same
  // way.
  r = Call("tickets/close", {{"id", sid}, {"close", true}}, "anna");
  EXPECT_EQ(r["topics"].size(), 2u);
  r = Call("tickets/close", {{"id", sid}, {"close", false}}, "anna");
  EXPECT_EQ(r["open"], true);
  EXPECT_EQ(r["topics"][2]["text"], "<p>" + Lng("tikopen") + "</p>\n");
  // A reopened ticket goes to the answered state, although no operator has written a reply.
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateAnswered);
  r = Call("tickets/close", {{"id", sid}, {"close", false}}, "anna");
  EXPECT_EQ(r["topics"].size(), 3u);

  Call("tickets/close", {{"id", sid}, {"close", true}}, "anna");
  // The count is 4: the first message, the close notice, the reopen notice and the second close
  // notice. Answering a closed ticket opens it again.
  r = Answer(id, "One more thing", 4, "anna");
  EXPECT_EQ(r["open"], true);
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {id}), kStateAnswered);
}

TEST_F(Routes, CheckAnswersTheCountersOfTheLastReading) {
  std::int64_t id = Ticket();
  const json check = {{"id", std::to_string(id)}};
  // Nobody has read the ticket yet, so both counters are zero even though it holds one message.
  EXPECT_EQ(Call("tickets/check", check, "anna"), json({{"counter", 0}, {"user", 0}}));
  Call("tickets/ticket", check, "boris");
  // It was boris who read the ticket, yet anna sees the counter: the values are kept per ticket,
  // not per operator.
  EXPECT_EQ(Call("tickets/check", check, "anna"), json({{"counter", 1}, {"user", 0}}));
  Lock(id, true, "anna");
  Answer(id, "Done", 1, "anna");  // the answer's reply reads the ticket again
  // The user here is the author of the newest message, not the lock holder, since answering has
  // already released the lock.
  EXPECT_EQ(Call("tickets/check", check, "boris"), json({{"counter", 2}, {"user", a_}}));
  // A new message alone does not move them; the next reading does.
  ASSERT_TRUE(NewTopic(*w_, {.ID = std::to_string(id), .Text = "thanks"}));
  // Three messages are stored by now, but the counter still shows the two seen at the last
  // reading.
  EXPECT_EQ(Call("tickets/check", check, "boris")["counter"], 2);
  Call("tickets/ticket", check, "boris");
  EXPECT_EQ(Call("tickets/check", check, "boris"), json({{"counter", 3}, {"user", 0}}));
  // A closed ticket has none.
  Call("tickets/close", {{"id", std::to_string(id)}, {"close", true}}, "anna");
  EXPECT_EQ(Call("tickets/check", check, "boris"), json({{"counter", 0}, {"user", 0}}));
}

TEST_F(Routes, ListPagesTicketsOfOneStateNewestFirst) {
  // The checks below rely on the tickets being numbered 1 to 7 in the order they are created.
  for (int i = 1; i <= 7; ++i) Ticket("T" + std::to_string(i));
  // Tickets 1..5 closed with distinct times, 2 the most recent; 6 and 7 waiting.
  Exec("UPDATE tickets SET state = 2, last = 1000 + id WHERE id <= 5");
  Exec("UPDATE tickets SET last = 2000 WHERE id = 2");
  Exec("UPDATE tickets SET last = 3000 + id WHERE id > 5");
  // By last activity the closed tickets run 2, 5, 4, 3, 1, with times 2000, 1005, 1004, 1003 and
  // 1001. Page 2 at two per page is therefore 4 and 3, and five tickets need three pages.
  json r = Call("tickets/list", {{"state", 2}, {"page", 2}, {"perpage", 2}}, "anna");
  EXPECT_EQ(r["count"], 5);
  EXPECT_EQ(r["pages"], 3);
  EXPECT_EQ(r["page"], 2);
  ASSERT_EQ(r["values"].size(), 2u);
  EXPECT_EQ(r["values"][0][0], "4");
  EXPECT_EQ(r["values"][1][0], "3");
  r = Call("tickets/list", {{"state", 2}, {"page", 1}, {"perpage", 2}}, "anna");
  EXPECT_EQ(r["values"][0][0], "2");
  // Sent without page or perpage, so the reply shows the defaults.
  r = Call("tickets/list", {{"state", 0}}, "anna");
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["perpage"], 2);  // the page size used last is remembered
  // Ticket 7 has time 3007 and ticket 6 has 3006, so T7 leads.
  EXPECT_EQ(r["values"][0][1], "T7");
}

TEST_F(Routes, RightsAreChecked) {
  AddUser("viewer", 3, "01");
  AddUser("admin2", 4, "30");
  std::int64_t id = Ticket();
  const std::string sid = std::to_string(id);
  EXPECT_EQ(Call("tickets/ticket", {{"id", sid}}, "viewer")["id"], id);
  EXPECT_EQ(Call("tickets/list", {{"state", 0}}, "viewer")["readonly"], true);
  const std::string before = Snapshot();
  // One body carries the fields of all three routes, so a refusal comes from the rights and not
  // from a missing value.
  for (const char* route : {"tickets/answer", "tickets/lock", "tickets/close"}) {
    EXPECT_EQ(Call(route, {{"id", sid}, {"value", "x"}, {"lock", true}, {"close", true}}, "viewer"),
              json({{"error", "access denied"}}))
        << route;
  }
  for (const char* route : {"tickets/ticket", "tickets/check", "tickets/list"}) {
    EXPECT_EQ(Call(route, {{"id", sid}}, "admin2"), json({{"error", "access denied"}})) << route;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Routes, TicketNumbersThatAreNotNumbersOrNameNoTicketAreOneError) {
  std::int64_t id = Ticket();
  // With anna holding a real ticket, the final snapshot would reveal a lock request that released
  // her old ticket before finding that the new one does not exist.
  Lock(id, true, "anna");
  const std::string before = Snapshot();
  // Covers text, trailing letters, a sign, a leading space, zero, an unused number, one too large
  // for 64 bits, and JSON values of the wrong type.
  for (json bad : {json("abc"), json("1x"), json("-1"), json(""), json("0"), json("999"),
                   json("99999999999999999999"), json(" 1"), json(1.5), json::array()}) {
    for (const char* route :
         {"tickets/ticket", "tickets/answer", "tickets/lock", "tickets/close", "tickets/check"}) {
      json r = Call(route, {{"id", bad}, {"value", "x"}, {"count", 9}, {"lock", true}}, "anna");
      if (std::string(route) == "tickets/check" && bad == json("999")) {
        // Memory only: a ticket nobody read has no counters.
        EXPECT_EQ(r, json({{"counter", 0}, {"user", 0}}));
        continue;
      }
      ASSERT_TRUE(r.is_object()) << route << " " << bad.dump();
      // An error must be the only key, so no part of a ticket comes along with it.
      EXPECT_EQ(r.size(), 1u) << route << " " << bad.dump() << " " << r.dump();
      EXPECT_TRUE(r.contains("error")) << route << " " << bad.dump() << " " << r.dump();
    }
  }
  // The lock attempt on a missing ticket did not release anna's ticket either.
  EXPECT_EQ(Snapshot(), before);
  // A body that is no JSON object.
  EXPECT_TRUE(Call("tickets/answer", json::array(), "anna").contains("error"));
}

TEST_F(Routes, AnswerWithAttachments) {
  std::int64_t id = Ticket();
  const std::string b = "XyZbOuNdArY";
  // In a multipart request the usual JSON body travels in a part named "json". Each part starts
  // with the boundary line, and a blank line separates its headers from its content.
  std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
      json({{"id", std::to_string(id)}, {"value", "see files"}, {"count", 1}}).dump() + "\r\n";
  // Two files use the field name "attach" and one uses another name, which must be ignored.
  for (const char* name : {"attach", "attach", "other"})
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
            name + ".txt\"\r\nContent-Type: text/plain\r\n\r\nbytes\r\n";
  body += "--" + b + "--\r\n";
  // Sent as a ready-made request because the content type has to name the boundary used in the
  // body.
  web::Response res = Send(
      web::testing::MakeRequest("POST", "/tickets/answer",
                                {{"Content-Type", "multipart/form-data; boundary=" + b}}, body),
      "anna");
  json r = json::parse(res.Body());
  ASSERT_EQ(r["topics"].size(), 2u) << r.dump();
  ASSERT_EQ(r["topics"][1]["files"].size(), 2u);
  EXPECT_EQ(r["topics"][1]["files"][0]["name"], "attach.txt");
  // Counts the whole table, so the file from the "other" field was not stored anywhere.
  EXPECT_EQ(Int("SELECT count(*) FROM storage"), 2);
}

}  // namespace
}  // namespace velmora::tickets::testing
