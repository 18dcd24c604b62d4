// Searching tickets through "tickets/search" as operators call it.
#include <gmock/gmock.h>

#include <chrono>
#include <limits>

#include "tickets/search.h"
#include "tickets_testing.h"

namespace velmora::tickets::testing {
namespace {

using json = nlohmann::ordered_json;

class Search : public TicketsTest {
 protected:
  json Find(const json& body, const std::string& who = "boss") {
    return Call("tickets/search", body, who);
  }
  static std::vector<std::int64_t> Ids(const json& reply) {
    std::vector<std::int64_t> ids;
    for (const json& row : reply.value("rows", json::array())) ids.push_back(row["id"]);
    return ids;
  }
  void SetLast(std::int64_t id, std::int64_t last) {
    Exec("UPDATE tickets SET last=? WHERE id=?", {last, id});
  }
};

TEST_F(Search, BestMatchFirstTiesByLatestActivity) {
  const auto once = Ticket("Hello", "the printer is broken and the paper is stuck");
  const auto twice = Ticket("Hello", "printer printer");
  const auto title = Ticket("Printer on fire", "help");
  const auto old_same = Ticket("Same", "scanner");
  const auto new_same = Ticket("Same", "scanner");
  Ticket("Other", "nothing here");
  SetLast(old_same, 1000);
  SetLast(new_same, 2000);

  json r = Find({{"query", "printer"}});
  EXPECT_EQ(r["count"], 3) << r.dump();
  EXPECT_THAT(Ids(r), ::testing::UnorderedElementsAre(once, twice, title));
  // The denser message outranks the one where the word is lost among others.
  auto ids = Ids(r);
  EXPECT_LT(std::find(ids.begin(), ids.end(), twice) - ids.begin(),
            std::find(ids.begin(), ids.end(), once) - ids.begin());
  EXPECT_EQ(Ids(Find({{"query", "scanner"}})), (std::vector<std::int64_t>{new_same, old_same}));

  // The reply's keys, and a row's.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("count", "page", "pages", "perpage", "rows"));
  json row = Find({{"query", "broken"}})["rows"][0];
  keys.clear();
  for (auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "title", "state", "last", "source", "operator",
                                           "snippet"));
  EXPECT_EQ(row["source"], "web");
  EXPECT_EQ(row["operator"], "");
  // The operator who answered last, by name, as the ticket lists show them.
  const std::int64_t op = AddUser("anna", 2, "03");
  Exec("UPDATE users SET name='Анна Смирнова' WHERE id=?", {op});
  ASSERT_TRUE(
      NewTopic(*w_, {.ID = std::to_string(once), .Text = "fixed", .UserID = static_cast<int>(op)}));
  EXPECT_EQ(Find({{"query", "broken"}})["rows"][0]["operator"], "Анна Смирнова");
  EXPECT_EQ(Find({{"query", std::to_string(once)}})["rows"][0]["operator"], "Анна Смирнова");
  EXPECT_EQ(row["snippet"], "the printer is <mark>broken</mark> and the paper is stuck");
  EXPECT_THAT(row["last"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{2} [0-9:]{8}"));
}

TEST_F(Search, WordsInAnyCaseAlphabetAndForm) {
  const auto ru = Ticket("Не печатает", "Наш ПРИНТЕР сломался, ёлки-палки");
  const auto en = Ticket("Café", "The Printer in Zürich");
  const struct {
    const char* query;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"принтер", {ru}},        {"Принтер", {ru}},      {"прин*", {ru}},
      {"елки", {ru}},           {"zurich", {en}},       {"CAFE", {en}},
      {"\"printer in\"", {en}}, {"\"in printer\"", {}}, {"print* zür*", {en}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(Find({{"query", c.query}})), c.want) << c.query;
  // Found as "е", shown as written.
  EXPECT_EQ(Find({{"query", "елки"}})["rows"][0]["snippet"],
            "Наш ПРИНТЕР сломался, <mark>ёлки</mark>-палки");
}

TEST_F(Search, TicketNumberComesFirst) {
  const auto mentions = Ticket("Order", "see order 3 please");
  Ticket("Filler", "x");
  const auto third = Ticket("Third", "y");
  ASSERT_EQ(third, 3);
  for (const char* query : {"3", "#3", " #3 "}) {
    json r = Find({{"query", query}});
    EXPECT_EQ(Ids(r), (std::vector<std::int64_t>{third, mentions})) << query;
    EXPECT_EQ(r["count"], 2);
  }
  // Paged by one: the number on page 1, the text hit on page 2.
  json r = Find({{"query", "#3"}, {"perpage", 1}, {"page", 2}});
  EXPECT_EQ(Ids(r), std::vector<std::int64_t>{mentions});
  EXPECT_EQ(r["pages"], 2);
  // A number that names no ticket is searched as a word only.
  EXPECT_EQ(Ids(Find({{"query", "#99"}})), std::vector<std::int64_t>{});
}

TEST_F(Search, StateFilterAndPaging) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(Ticket("Lamp", "lamp flickers"));
    SetLast(ids.back(), 100 + i);
  }
  Exec("UPDATE tickets SET state=2 WHERE id IN (?, ?)", {ids[0], ids[1]});
  EXPECT_EQ(Ids(Find({{"query", "lamp"}, {"state", 2}})),
            (std::vector<std::int64_t>{ids[1], ids[0]}));
  EXPECT_EQ(Find({{"query", "lamp"}, {"state", 0}})["count"], 3);

  json r = Find({{"query", "lamp"}, {"perpage", 2}, {"page", 2}});
  EXPECT_EQ(Ids(r), (std::vector<std::int64_t>{ids[2], ids[1]}));
  EXPECT_EQ(r["count"], 5);
  EXPECT_EQ(r["pages"], 3);
  // Past the end: the last page, also for a page number near the largest integer.
  for (std::int64_t page : {std::int64_t{9}, std::numeric_limits<std::int64_t>::max()}) {
    r = Find({{"query", "lamp"}, {"perpage", 2}, {"page", page}});
    EXPECT_EQ(r["page"], 3);
    EXPECT_EQ(Ids(r), std::vector<std::int64_t>{ids[0]});
  }
  // Nothing found.
  r = Find({{"query", "zebra"}});
  EXPECT_EQ(r["count"], 0);
  EXPECT_EQ(r["page"], 0);
  EXPECT_EQ(r["rows"], json::array());
  EXPECT_EQ(Find({{"query", "   "}})["count"], 0);
}

TEST_F(Search, OnlyTheNewestMatchesAreRanked) {
  // One old message that matches best, then more newer ones than are ranked.
  const auto old = Ticket("Old", "common common common");
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO tickets (title) SELECT 'N' FROM n",
      {kSearchCandidates + 5});
  Exec("INSERT INTO topics (ticket, text) SELECT id, 'common words here' FROM tickets WHERE id > ?",
       {old});
  json r = Find({{"query", "common"}});
  EXPECT_EQ(r["count"], kSearchCandidates);
  EXPECT_EQ(r["more"], true);
  EXPECT_NE(Ids(r).front(), old);
  EXPECT_FALSE(Find({{"query", "old"}}).contains("more"));
}

TEST_F(Search, RarerWordWeighsMoreThanACommonOne) {
  // "apple" is in most messages, "kiwi" in two: the message with more of the rare word ranks
  // first, though the other was active later, whichever word is typed first.
  for (int i = 0; i < 20; ++i) Ticket("Filler", "apple pie");
  const auto rare = Ticket("One", "apple kiwi kiwi kiwi");
  const auto common = Ticket("Two", "apple apple apple kiwi");
  SetLast(rare, 1000);
  SetLast(common, 2000);
  for (const char* query : {"apple kiwi", "kiwi apple"})
    EXPECT_EQ(Ids(Find({{"query", query}})), (std::vector<std::int64_t>{rare, common})) << query;
}

TEST_F(Search, RememberedWordListsAndWeightsFollowWritesWithinTheirLife) {
  // The search's clock, moved by hand.
  auto now = std::chrono::steady_clock::now();
  db_->Search().Now = [&now] { return now; };
  auto found = [&](const char* query) {
    auto ids = Ids(Find({{"query", query}}));
    std::sort(ids.begin(), ids.end());
    return ids;
  };

  // A prefix's words are remembered; new messages with a known word are found at once.
  const auto first = Ticket("A", "quokka here");
  EXPECT_EQ(found("quo*"), std::vector<std::int64_t>{first});
  const auto second = Ticket("B", "another quokka");
  const auto fresh_word = Ticket("C", "quorum reached");
  EXPECT_EQ(found("quo*"), (std::vector<std::int64_t>{first, second}));
  // A word new to the index is found by the prefix once the remembered list has expired.
  now += db::kSearchCacheLife;
  EXPECT_EQ(found("quo*"), (std::vector<std::int64_t>{first, second, fresh_word}));
  EXPECT_EQ(found("quorum"), std::vector<std::int64_t>{fresh_word});

  // Phrase weights: "kiwi" is rare, so the message with more of it ranks first...
  for (int i = 0; i < 20; ++i) Ticket("F", "apple pie");
  const auto rare = Ticket("One", "apple kiwi kiwi kiwi");
  const auto common = Ticket("Two", "apple apple apple kiwi");
  const std::vector<std::int64_t> kiwi_first = {rare, common}, apple_first = {common, rare};
  EXPECT_EQ(Ids(Find({{"query", "apple kiwi"}})), kiwi_first);
  // ...until it is in most messages; the weights follow once their life has passed.
  for (int i = 0; i < 40; ++i) Ticket("G", "kiwi");
  EXPECT_EQ(Ids(Find({{"query", "apple kiwi"}})), kiwi_first);
  now += db::kSearchCacheLife;
  EXPECT_EQ(Ids(Find({{"query", "apple kiwi"}})), apple_first);
}

TEST_F(Search, PrefixOfFewOrManyWords) {
  // Forty words begin with "zeta", eleven with "zeta3": both prefixes find and mark them.
  std::string text;
  for (int i = 0; i < 40; ++i) text += " zeta" + std::to_string(i);
  const auto many = Ticket("Many", text);
  const auto one = Ticket("One", "zetaword");
  const struct {
    const char* query;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"zeta*", {many, one}},    {"zeta3*", {many}},
      {"ZETAW*", {one}},         {"zetax*", {}},
      {"zeta1* zeta2*", {many}}, {"\"zeta38 zeta3\"*", {many}},
      {"\"zeta38 zeta1\"*", {}},
  };
  for (const auto& c : cases) {
    auto ids = Ids(Find({{"query", c.query}}));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.want) << c.query;
  }
  json r = Find({{"query", "zeta3*"}});
  EXPECT_THAT(r["rows"][0]["snippet"].get<std::string>(),
              ::testing::HasSubstr("<mark>zeta30</mark> <mark>zeta31</mark>"));
}

TEST_F(Search, StoredHTMLComesBackEscapedAroundTheMarks) {
  Ticket("x", "<script>alert('hi')</script> <b>bold</b> & \"quoted\" \x01 mark");
  json r = Find({{"query", "bold"}});
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["snippet"],
            "&lt;script&gt;alert(&#39;hi&#39;)&lt;/script&gt; &lt;b&gt;<mark>bold</mark>&lt;/b&gt; "
            "&amp; &#34;quoted&#34;   mark");
}

TEST_F(Search, RefusalsAndLimits) {
  Ticket();
  AddUser("nobody", 5, "00");
  EXPECT_EQ(Find({{"query", "printer"}}, "nobody"), json({{"error", "access denied"}}));
  EXPECT_TRUE(Find({{"query", std::string(300, 'a')}}).contains("error"));
  EXPECT_TRUE(Find({{"query", "a"}, {"perpage", 101}}).contains("error"));
  EXPECT_TRUE(Find({{"query", "a"}, {"page", -1}}).contains("error"));
  EXPECT_TRUE(Find({{"query", 5}}).contains("error"));
}

}  // namespace
}  // namespace velmora::tickets::testing
