// The customer's side: submitting a form, the two pages, the "pub/" routes and their keys.
#include <gmock/gmock.h>

#include "form_testing.h"
#include "sys/idkey.h"

namespace velmora::form::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the customer's tests. Submit posts a form and then reads the newest ticket row
// straight from the database, so a test can compare what the reply reveals with what was stored,
// or build wrong keys out of correct halves.
class Public : public PublicTest {
 protected:
  // A ticket's key as the submission gives it, with its number.
  struct Made {
    std::int64_t id = 0;
    std::string key;
    std::string rand;
  };
  // Call it before inserting any other ticket: the row is found as the highest id, not through the
  // reply. The address is fixed, so repeated calls all count against the same post limit.
  Made Submit(const std::string& text = "It jams", json values = json::object()) {
    json r = Post(text, "10.0.0.5:5000", std::move(values));
    Made m;
    // A refused submission leaves the key empty, while id and rand below would then come from an
    // earlier ticket.
    m.key = r.value("hash", "");
    m.id = Int("SELECT max(id) FROM tickets");
    m.rand = Text("SELECT rand FROM tickets WHERE id=?", {m.id});
    return m;
  }
};

TEST_F(Public, SubmissionStoresTheTicketAndNamesItsPage) {
  json r = Post("Hello\nthere", "10.0.0.5:5000", {{"username", "Ann <b>"}, {"title", 42}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  std::int64_t id = Int("SELECT max(id) FROM tickets");
  std::string rand = Text("SELECT rand FROM tickets WHERE id=?", {id});
  // The expected key is rebuilt from the stored row, so the reply and the row must agree on both
  // the number and the key half.
  std::string key = sys::SetIDHash(static_cast<std::uint64_t>(id), rand);
  std::vector<std::string> keys;
  // The json type here keeps insertion order, so the check below pins the order of the fields as
  // well as the absence of further ones.
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("ticket", "hash"));
  EXPECT_EQ(r["hash"], key);
  EXPECT_EQ(r["ticket"], "/ticket/" + key);
  // The key begins with the length character of the number.
  EXPECT_EQ(key[0], sys::IDAlphabet[sys::URLKey(static_cast<std::uint64_t>(id)).size()]);
  // A title sent as a number is stored as its text.
  EXPECT_EQ(Text("SELECT title FROM tickets WHERE id=?", {id}), "42");
  // The name is stored as typed, unlike the title, which is escaped before it is stored;
  // SubmissionValues shows that side.
  EXPECT_EQ(Text("SELECT username FROM tickets WHERE id=?", {id}), "Ann <b>");
  EXPECT_EQ(Text("SELECT source FROM tickets WHERE id=?", {id}), "help");

  // The page under the key.
  web::Response page = Get(r["ticket"].get<std::string>());
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.Body(), HasSubstr("<title>Обращение №" + std::to_string(id) + "</title>"));
  EXPECT_THAT(page.Body(), HasSubstr("id: \"" + std::to_string(id) + "\""));
  EXPECT_THAT(page.Body(), HasSubstr("rand: \"" + rand + "\""));
}

TEST_F(Public, SubmissionValues) {
  struct Case {
    json values;
    std::string title, username;
  };
  // An absent, null or empty title falls back to the default one. A null name becomes empty and
  // the number 7 becomes "7". Markup characters in a title are stored escaped: & turns into &amp;
  // and ' into &#39;.
  for (const Case& c : std::vector<Case>{
           {json::object(), "Без темы", ""},
           {{{"title", nullptr}, {"username", nullptr}}, "Без темы", ""},
           {{{"title", ""}, {"username", 7}}, "Без темы", "7"},
           {{{"title", "A & 'b'"}}, "A &amp; &#39;b&#39;", ""},
       }) {
    json r = Post("text", "10.0.0.5:5000", c.values);
    ASSERT_TRUE(r.contains("hash")) << r.dump();
    std::int64_t id = Int("SELECT max(id) FROM tickets");
    EXPECT_EQ(Text("SELECT title FROM tickets WHERE id=?", {id}), c.title) << c.values.dump();
    EXPECT_EQ(Text("SELECT username FROM tickets WHERE id=?", {id}), c.username);
  }
  // An empty message stores nothing.
  std::string before = Snapshot();
  EXPECT_EQ(Post("")["error"], "empty topic");
  EXPECT_EQ(Post("", "10.0.0.5:5000", {{"text", nullptr}})["error"], "empty topic");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Public, OnlyTheRightKeyOpensTheTicketPage) {
  Made m = Submit();
  EXPECT_EQ(Get("/ticket/" + m.key).status, 200);
  // A ticket made through the generic API has no key half: nothing can open it.
  Exec("INSERT INTO tickets (title, state, rand) VALUES ('bare', 0, '')");
  std::int64_t bare = Int("SELECT max(id) FROM tickets");
  Exec("INSERT INTO tickets (title, state, rand) VALUES ('short', 0, 'abc')");
  // This half matches its row exactly but has just three characters, so the refusal below must
  // come from its length and not from a mismatch.
  std::int64_t short_rand = Int("SELECT max(id) FROM tickets");
  std::string other_rand = m.rand;
  // The swap guarantees a different half of the same length: a leading 'a' becomes 'b', anything
  // else becomes 'a'.
  other_rand[0] = other_rand[0] == 'a' ? 'b' : 'a';
  // With an empty tail this is only the length character and the digits of the number, the prefix
  // to which the cases below attach various halves.
  std::string number = sys::SetIDHash(static_cast<std::uint64_t>(m.id), "");
  for (const std::string& key : {
           sys::SetIDHash(static_cast<std::uint64_t>(m.id), other_rand),     // wrong key half
           sys::SetIDHash(static_cast<std::uint64_t>(m.id + 1), m.rand),     // forged number
           sys::SetIDHash(999999, m.rand),                                   // no such ticket
           number,                                                           // no key half
           number + m.rand.substr(0, 11),                                    // too short
           number + m.rand + "0",                                            // "0" is no digit
           std::string(1, number[0] + 1) + "1" + number.substr(1) + m.rand,  // leading zero
           sys::SetIDHash(static_cast<std::uint64_t>(bare), ""),
           sys::SetIDHash(static_cast<std::uint64_t>(short_rand), "abc"),
           std::string("x"),
           std::string(""),
       }) {
    web::Response page = Get("/ticket/" + key);
    EXPECT_EQ(page.status, 404) << key;
    // The script call marks a real ticket page; a 404 must not carry it.
    EXPECT_THAT(page.Body(), Not(HasSubstr("app.Ticket"))) << key;
  }
  // Characters outside the alphabet, even those that would read as digits.
  std::string shouted = m.key;
  // The cast to unsigned char is required, as toupper is undefined for negative char values.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A key without lowercase letters would come out unchanged and rightly open the page, so the
  // check is skipped for it.
  if (shouted != m.key) {
    EXPECT_EQ(Get("/ticket/" + shouted).status, 404);
  }
}

TEST_F(Public, FormPage) {
  Exec("INSERT INTO forms (name, title, note) VALUES ('help', 'Help <desk>', ?)",
       {"Write to us\n<script>alert(1)</script> **now**"});
  web::Response page = Get("/form/help");
  ASSERT_EQ(page.status, 200);
  const std::string body(page.Body());
  EXPECT_THAT(body, HasSubstr("<title>Help &lt;desk&gt;</title>"));
  // The form's key is its name with a dash in front.
  EXPECT_THAT(body, HasSubstr("formkey: \"-help\""));
  EXPECT_THAT(body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(body, Not(HasSubstr("<desk>")));
  // The form reaches the script as a JSON text, with the note rendered from Markdown.
  auto start = body.find("JSON.parse(\"");
  // Stops the test here if the marker is absent, since substr would throw on npos.
  ASSERT_NE(start, std::string::npos);
  EXPECT_THAT(body.substr(start), HasSubstr(R"(\\u003cstrong\\u003enow)"));
  for (const char* missing : {"/form/nothing", "/form/HELP", "/form"})
    EXPECT_EQ(Get(missing).status, 404) << missing;
}

TEST_F(Public, HistoryListsOnlyOpenTicketsOfKnownKeys) {
  Made open = Submit("open one", {{"title", "Open <one>"}});
  Made closed = Submit("closed one");
  Exec("UPDATE tickets SET state = 2 WHERE id = ?", {closed.id});
  Made answered = Submit("answered");
  Exec("UPDATE tickets SET state = 1 WHERE id = ?", {answered.id});
  // A valid half under a number that no ticket has; the next line pairs an existing number with
  // another ticket's half.
  std::string forged = sys::SetIDHash(static_cast<std::uint64_t>(answered.id + 100), open.rand);
  std::string wrong = sys::SetIDHash(static_cast<std::uint64_t>(open.id), closed.rand);

  json r = Pub("pub/history",
               {{"history", {open.key, closed.key, forged, wrong, "junk", answered.key}}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  // The reply returns the history cleaned up, in the order sent. Closed tickets and bad keys are
  // dropped without an error, while an answered ticket stays.
  EXPECT_EQ(r["history"], json({open.key, answered.key}));
  ASSERT_EQ(r["tickets"].size(), 2u);
  EXPECT_EQ(r["tickets"][0]["title"], "Open &lt;one&gt;");
  EXPECT_EQ(r["tickets"][0]["link"], "/ticket/" + open.key);
  EXPECT_THAT(r["tickets"][0]["date"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(r["tickets"][1]["link"], "/ticket/" + answered.key);

  // Nothing to list, and lists past the limit.
  EXPECT_EQ(Pub("pub/history", {{"history", json::array()}}),
            json({{"tickets", nullptr}, {"history", nullptr}}));
  // A list whose keys are all dropped answers null, just like an empty one, and not an empty
  // array.
  EXPECT_EQ(Pub("pub/history", {{"history", {closed.key, forged}}}),
            json({{"tickets", nullptr}, {"history", nullptr}}));
  json many = json::array();
  // The limit applies to the keys as sent, before duplicates are merged: 101 copies of one key are
  // refused.
  for (int i = 0; i < 101; ++i) many.push_back(open.key);
  r = Pub("pub/history", {{"history", many}});
  EXPECT_THAT(r.value("error", ""), HasSubstr("100"));
  EXPECT_FALSE(r.contains("tickets"));
  // Now exactly 100 copies remain, which is accepted, and they collapse into a single entry.
  many.erase(many.begin());
  EXPECT_EQ(Pub("pub/history", {{"history", many}})["history"], json({open.key}));
  // Entries that are not strings fail the whole request, whereas the unreadable string "junk"
  // above was merely skipped.
  EXPECT_TRUE(Pub("pub/history", {{"history", {1, 2}}}).contains("error"));
}

TEST_F(Public, ReadingAndPollingNeedTheKey) {
  Made m = Submit();
  json r = Pub("pub/ticket", {{"id", std::to_string(m.id)}, {"key", m.rand}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["topics"].size(), 1u);
  EXPECT_EQ(r["lockme"], false);
  // A ticket made through the generic API has no key half; an empty one does not open it.
  Exec("INSERT INTO tickets (title, state, rand) VALUES ('bare', 0, '')");
  const std::string bare = std::to_string(Int("SELECT max(id) FROM tickets"));
  // Each of these gets the same reply, so a caller can't tell a wrong number from a wrong key.
  for (const json& bad :
       {json{{"id", bare}, {"key", ""}}, json{{"id", std::to_string(m.id)}, {"key", ""}},
        json{{"id", std::to_string(m.id)}, {"key", m.rand + "x"}},
        json{{"id", "0"}, {"key", m.rand}}, json{{"id", "1x"}, {"key", m.rand}},
        json{{"id", std::to_string(m.id + 1)}, {"key", m.rand}}}) {
    EXPECT_EQ(Pub("pub/ticket", bad), json({{"error", "Not found"}})) << bad.dump();
  }

  // The counters of a ticket nobody has read since start are zero, whatever the key.
  Made unread = Submit();
  EXPECT_EQ(Pub("pub/check", {{"id", std::to_string(unread.id)}, {"key", "x"}}),
            json({{"counter", 0}, {"user", 0}}));
  // Once an operator opened it, only the right key polls.
  Call("tickets/ticket", {{"id", std::to_string(unread.id)}});
  EXPECT_EQ(Pub("pub/check", {{"id", std::to_string(unread.id)}, {"key", m.rand}}),
            json({{"error", "incorrect notify key"}}));
  EXPECT_EQ(Pub("pub/check", {{"id", std::to_string(unread.id)}, {"key", unread.rand}}),
            json({{"counter", 1}, {"user", 0}}));
  EXPECT_TRUE(Pub("pub/check", {{"id", "abc"}, {"key", m.rand}}).contains("error"));
}

TEST_F(Public, CustomerAnswers) {
  Made m = Submit();
  const std::string id = std::to_string(m.id);
  // The count is how many messages the sender has seen, here only the submission.
  Call("tickets/answer", {{"id", id}, {"value", "Try again"}, {"count", 1}});
  Call("tickets/close", {{"id", id}, {"close", true}});
  ASSERT_EQ(Int("SELECT state FROM tickets WHERE id=?", {m.id}), tickets::kStateClosed);

  // An answer that has not seen every message is refused and stores nothing.
  std::string before = Snapshot();
  // Submission, operator's answer and closing make three messages, so a count of 2 is out of date.
  // The reply carries the full list along with the notice.
  json r = Pub("pub/answer", {{"id", id}, {"key", m.rand}, {"value", "still"}, {"count", 2}});
  EXPECT_EQ(r["message"], Lng("updticket"));
  EXPECT_EQ(r["topics"].size(), 3u);
  EXPECT_EQ(Snapshot(), before);
  // A wrong key stores nothing either.
  for (const std::string& key : {std::string(), m.rand.substr(1), std::string("x") + m.rand})
    EXPECT_EQ(Pub("pub/answer", {{"id", id}, {"key", key}, {"value", "x"}, {"count", 3}}),
              json({{"error", "Not found"}}));
  EXPECT_EQ(Snapshot(), before);
  // Key and count are both right here, leaving the empty text as the only ground for refusal.
  EXPECT_EQ(Pub("pub/answer", {{"id", id}, {"key", m.rand}, {"value", ""}, {"count", 3}}),
            json({{"error", "empty topic"}}));

  // The customer's answer reopens the closed ticket.
  r = Pub("pub/answer", {{"id", id}, {"key", m.rand}, {"value", "still broken"}, {"count", 3}});
  EXPECT_FALSE(r.contains("message")) << r.dump();
  EXPECT_EQ(r["open"], true);
  ASSERT_EQ(r["topics"].size(), 4u);
  EXPECT_EQ(r["topics"][3]["isanswer"], false);
  EXPECT_EQ(Int("SELECT state FROM tickets WHERE id=?", {m.id}), tickets::kStateWaiting);
}

TEST_F(Public, FileKeysOpenOnlyTheirOwnFile) {
  json r = PubFiles("tickets/post", {{"values", {{"text", "see"}, {"source", "help"}}}},
                    {{"a.txt", "AAAA"}, {"b.txt", "BBBB"}});
  ASSERT_TRUE(r.contains("hash")) << r.dump();
  std::int64_t id = Int("SELECT max(id) FROM tickets");
  std::string rand = Text("SELECT rand FROM tickets WHERE id=?", {id});
  // The answer is sent with its own file so that keys from a later message are tested along with
  // those from the submission.
  r = PubFiles("pub/answer",
               {{"id", std::to_string(id)}, {"key", rand}, {"value", "more"}, {"count", 1}},
               {{"c.txt", "CCCC"}});
  ASSERT_EQ(r["topics"].size(), 2u) << r.dump();
  std::vector<json> files = {r["topics"][0]["files"][0], r["topics"][0]["files"][1],
                             r["topics"][1]["files"][0]};
  std::vector<std::string> bytes = {"AAAA", "BBBB", "CCCC"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string key = files[i].value("hash", "");
    ASSERT_FALSE(key.empty()) << files[i].dump();
    web::Response got = Get("/pub/download/" + key);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(web::testing::Sent(got), bytes[i]);
    EXPECT_EQ(web::testing::Sent(Get("/pub/openfile/" + key)), bytes[i]);
    // The hash of one file with the storage id of another opens nothing.
    sys::IDHash mine = sys::GetIDHash(key);
    std::int64_t other = files[(i + 1) % files.size()]["id"];
    web::Response forged =
        Get("/pub/download/" + sys::SetIDHash(static_cast<std::uint64_t>(other), mine.tail));
    EXPECT_THAT(forged.Body(), Not(HasSubstr(bytes[(i + 1) % files.size()])));
    EXPECT_THAT(forged.Body(), HasSubstr("error"));
  }
  for (const char* bad :
       {"/pub/download/", "/pub/download/2", "/pub/download/21", "/pub/preview/zzzz"})
    EXPECT_THAT(Get(bad).Body(), Not(HasSubstr("AAAA"))) << bad;
}

TEST_F(Public, SubmissionsPerAddressAreLimited) {
  const std::string a = "192.0.2.1:1000", b = "192.0.2.2:1000";
  // Refusals do not count.
  EXPECT_EQ(Post("", a)["error"], "empty topic");
  // 29 submissions and the answer below fill the 30 places of the default limit. Had the refused
  // empty message taken one, that answer would be turned away.
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(Post("text", a).contains("hash")) << i;
  // The customer's answers count with the submissions.
  std::int64_t id = Int("SELECT max(id) FROM tickets");
  std::string rand = Text("SELECT rand FROM tickets WHERE id=?", {id});
  json r = Pub("pub/answer",
               {{"id", std::to_string(id)}, {"key", rand}, {"value", "x"}, {"count", 1}}, a);
  ASSERT_FALSE(r.contains("error")) << r.dump();

  std::string before = Snapshot();
  // The 31st post is refused whichever route it takes. The answer after it has a correct key and
  // count, so the limit alone stops it.
  EXPECT_EQ(Post("text", a), json({{"error", Lng("postlimit")}}));
  EXPECT_EQ(Pub("pub/answer",
                {{"id", std::to_string(id)}, {"key", rand}, {"value", "y"}, {"count", 2}}, a),
            json({{"error", Lng("postlimit")}}));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(Post("text", b).contains("hash"));

  // No limit at all with 0.
  tickets::SetPostLimit(0);
  EXPECT_TRUE(Post("text", a).contains("hash"));
}

// This test runs without the fixture, so it clears the shared limit state itself before and after.
// Times are passed in, which lets it cover an hour without waiting.
TEST(PostSlot, PlacesComeBackAfterAnHour) {
  tickets::ResetPostLimit();
  tickets::SetPostLimit(2);
  auto t0 = std::chrono::steady_clock::now();
  {
    tickets::PostSlot one("x", t0);
    ASSERT_TRUE(one.Admitted());
    one.Keep();
    // Takes the second of the two places but is never kept, so it gives the place back when the
    // block ends. Otherwise the slot at 30 minutes would be refused.
    tickets::PostSlot unstored("x", t0);
    EXPECT_TRUE(unstored.Admitted());
  }
  {
    tickets::PostSlot two("x", t0 + std::chrono::minutes(30));
    ASSERT_TRUE(two.Admitted());
    two.Keep();
  }
  // At 59 minutes the kept slots from 0 and 30 minutes both still count, which fills the limit of
  // 2. At 61 minutes the first has expired and a place is free again; "y" has its own count
  // throughout.
  EXPECT_FALSE(tickets::PostSlot("x", t0 + std::chrono::minutes(59)).Admitted());
  EXPECT_TRUE(tickets::PostSlot("y", t0 + std::chrono::minutes(59)).Admitted());
  EXPECT_TRUE(tickets::PostSlot("x", t0 + std::chrono::minutes(61)).Admitted());
  tickets::SetPostLimit(-1);
  tickets::ResetPostLimit();
}

}  // namespace
}  // namespace velmora::form::testing
