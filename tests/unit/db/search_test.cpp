// The full-text index of tickets: what it folds, how it follows writes and rollbacks, and how it
// is built for databases that lack it, also after a build stopped half-way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <set>

#include "db/db.h"
#include "db/rows.h"
#include "db/search.h"
#include "support/tempdir.h"

namespace velmora::db {
namespace {

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitBase().has_value());
    ASSERT_TRUE(DB::Create("sqlite", Path(), dir_ / "storage").has_value());
    Reopen();
  }

  std::filesystem::path Path() const { return dir_ / "app.db"; }

  void Reopen() {
    db_.reset();
    auto db = DB::Open("sqlite", Path(), dir_ / "storage");
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
  }

  // A ticket with its messages, stored as the ticket model stores them (titles and texts
  // HTML-escaped), in one transaction.
  std::int64_t AddTicket(const std::string& title, const std::vector<std::string>& texts,
                         const std::string& username = "", const std::string& source = "") {
    auto tx = db_->Begin();
    EXPECT_TRUE(tx.has_value());
    auto ticket = tx->Exec("INSERT INTO tickets (title, username, source) VALUES(?,?,?)",
                           {title, username, source});
    EXPECT_TRUE(ticket.has_value()) << ticket.error().Message();
    for (const std::string& text : texts) {
      auto topic =
          tx->Exec("INSERT INTO topics (ticket, text) VALUES(?,?)", {ticket->LastID, text});
      EXPECT_TRUE(topic.has_value()) << topic.error().Message();
    }
    EXPECT_TRUE(tx->Commit().has_value());
    return ticket->LastID;
  }

  // The tickets whose header or messages match the search text, after the index took the
  // messages waiting for it, as a search does.
  std::set<std::int64_t> Find(std::string_view text) {
    EXPECT_TRUE(CatchUpSearchIndex(*db_).has_value());
    auto match = SearchMatch(text);
    EXPECT_TRUE(match.has_value()) << text;
    std::set<std::int64_t> found;
    if (!match || match->empty()) return found;
    auto rows = db_->Query(
        "SELECT p.ticket FROM topics_search JOIN topics p ON p.id = topics_search.rowid "
        "WHERE topics_search MATCH ?1 UNION SELECT rowid FROM tickets_search "
        "WHERE tickets_search MATCH ?1",
        {*match});
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().Message());
    while (rows && rows->Next().value_or(false)) found.insert(rows->Int(0));
    return found;
  }

  // FTS5's own check that the index holds exactly what the views give, no more and no less,
  // once it took the messages waiting for it.
  void ExpectConsistent() {
    EXPECT_TRUE(CatchUpSearchIndex(*db_).has_value());
    for (std::string_view table : {kTicketsSearch, kTopicsSearch}) {
      std::string t(table);
      auto checked = db_->Exec("INSERT INTO " + t + "(" + t + ") VALUES('integrity-check')");
      EXPECT_TRUE(checked.has_value()) << t << ": " << (checked ? "" : checked.error().Message());
    }
  }

  std::int64_t Int(const std::string& sql) { return db_->QueryInt(sql).value_or(-1); }

  testing::TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(SearchIndexTest, FoldsCaseAndDiacriticsAndFindsPrefixesAndPhrases) {
  const auto printer = AddTicket("Не печатает", {"Наш ПРИНТЕР снова сломался"});
  const auto tree = AddTicket("Ёлка", {"Зелёная ёлочка стоит в холле"}, "Фёдор");
  const auto cafe = AddTicket("Order", {"The café in Zürich sent a naïve reply"}, "", "web");
  const auto phrase = AddTicket("Phrase", {"sent the reply in a naive way"});

  const std::vector<std::pair<std::string, std::set<std::int64_t>>> cases = {
      {"принтер", {printer}},
      {"Принтер", {printer}},
      {"ПрИнТеР", {printer}},
      {"прин*", {printer}},
      {"прин", {}},
      {"елка", {tree}},
      {"ёлка", {tree}},
      {"ЗЕЛЕНАЯ", {tree}},
      {"федор", {tree}},
      {"cafe", {cafe}},
      {"CAFÉ zurich", {cafe}},
      {"naive", {cafe, phrase}},
      {"\"naive reply\"", {cafe}},
      {"\"reply in\"", {phrase}},
      {"\"sent a naïve\"", {cafe}},
      {"sent naive reply", {cafe, phrase}},
      {"zür*", {cafe}},
      {"\"sent the\"*", {phrase}},
      {"web", {cafe}},
      {"печатает", {printer}},
      {"принтер cafe", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Find(text), want) << text;
  ExpectConsistent();
}

TEST_F(SearchIndexTest, StoredEntitiesAreTextNotWords) {
  // Stored escaped: "<b>Tom & Jerry's</b>" becomes entities, which must not be indexed as words.
  const auto id = AddTicket("Fish &amp; chips", {"&lt;b&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;"});
  EXPECT_EQ(Find("lt"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("amp"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("39"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("jerry"), std::set<std::int64_t>{id});
  EXPECT_EQ(Find("\"fish chips\""), std::set<std::int64_t>{id});
}

TEST_F(SearchIndexTest, FollowsUpdatesDeletesAndRollbacks) {
  const auto id = AddTicket("Printer", {"first words", "second words"});
  auto topic = db_->QueryText("SELECT id FROM topics WHERE text='first words'");
  ASSERT_TRUE(topic.has_value());

  // A message edited through the generic update is found by its new words only.
  ASSERT_TRUE(Update(*db_, "topics", *topic, {{"text", "edited message"}}).has_value());
  EXPECT_EQ(Find("first"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("edited"), std::set<std::int64_t>{id});
  // A title edited the same way.
  ASSERT_TRUE(Update(*db_, "tickets", std::to_string(id), {{"title", "Scanner"}}).has_value());
  EXPECT_EQ(Find("printer"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("scanner"), std::set<std::int64_t>{id});

  // A deleted topic is gone from the index.
  ASSERT_TRUE(DeleteRow(*db_, "topics", *topic).has_value());
  EXPECT_EQ(Find("edited"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("second"), std::set<std::int64_t>{id});

  // A rolled back ticket and message leave nothing in the index.
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    auto made = tx->Exec("INSERT INTO tickets (title) VALUES('phantom')");
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO topics (ticket, text) VALUES(?, 'ghostly')", {made->LastID})
                    .has_value());
    ASSERT_TRUE(tx->Exec("UPDATE topics SET text='vanished' WHERE ticket=?", {id}).has_value());
    ASSERT_TRUE(tx->Rollback().has_value());
  }
  EXPECT_EQ(Find("phantom"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("ghostly"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("vanished"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("second"), std::set<std::int64_t>{id});
  ExpectConsistent();
}

TEST_F(SearchIndexTest, MessagesWaitAndAreIndexedTogetherByABatchOrASearch) {
  auto segments = [&] { return Int("SELECT count(DISTINCT segid) FROM topics_search_idx"); };
  auto pending = [&] { return Int("SELECT count(*) FROM topics_search_pending"); };
  // What the index itself holds, without taking the messages that wait.
  auto indexed = [&](const std::string& word) {
    return Int("SELECT count(*) FROM topics_search WHERE topics_search MATCH '" + word + "'");
  };
  const auto before = segments();
  std::int64_t id = 0;
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    auto ticket = tx->Exec("INSERT INTO tickets (title) VALUES('Router')");
    ASSERT_TRUE(ticket.has_value());
    id = ticket->LastID;
    std::vector<std::int64_t> topics;
    for (const char* text : {"alpha words", "beta words", "third words", "fourth words"}) {
      auto topic = tx->Exec("INSERT INTO topics (ticket, text) VALUES(?,?)", {id, text});
      ASSERT_TRUE(topic.has_value());
      topics.push_back(topic->LastID);
    }
    // Edited and deleted before the commit: the index gets the last text, and nothing of the
    // deleted one.
    ASSERT_TRUE(tx->Exec("UPDATE topics SET text='gamma words' WHERE id=?", {topics[0]}));
    ASSERT_TRUE(tx->Exec("DELETE FROM topics WHERE id=?", {topics[1]}));
    EXPECT_EQ(tx->QueryInt("SELECT count(*) FROM topics_search_pending").value_or(-1), 3);
    ASSERT_TRUE(tx->Commit().has_value());
  }
  // Fewer than a batch: they wait, and the search takes them before it reads.
  EXPECT_EQ(pending(), 3);
  EXPECT_EQ(indexed("words"), 0);
  EXPECT_EQ(segments(), before);
  for (const char* gone : {"alpha", "beta"}) EXPECT_EQ(Find(gone), std::set<std::int64_t>{});
  for (const char* found : {"gamma", "third", "fourth"})
    EXPECT_EQ(Find(found), std::set<std::int64_t>{id}) << found;
  EXPECT_EQ(pending(), 0);
  // Three messages, one new part of the index (each message written on its own made one).
  EXPECT_EQ(segments(), before + 1);

  // An indexed message edited, then deleted, in later transactions.
  auto third = db_->QueryText("SELECT id FROM topics WHERE text='third words'");
  ASSERT_TRUE(third.has_value());
  ASSERT_TRUE(Update(*db_, "topics", *third, {{"text", "edited words"}}).has_value());
  EXPECT_EQ(Find("third"), std::set<std::int64_t>{});
  EXPECT_EQ(Find("edited"), std::set<std::int64_t>{id});
  ASSERT_TRUE(DeleteRow(*db_, "topics", *third).has_value());
  EXPECT_EQ(Find("edited"), std::set<std::int64_t>{});
  ExpectConsistent();

  // Messages committed one at a time wait until a commit finds a batch of them, which puts
  // them all into one new part of the index.
  const auto parts = segments();
  for (std::int64_t n = 1; n <= kSearchPending; ++n) {
    ASSERT_TRUE(db_->Exec("INSERT INTO topics (ticket, text) VALUES(?, 'batched words')", {id}));
    EXPECT_EQ(pending(), n == kSearchPending ? 0 : n) << n;
  }
  EXPECT_EQ(indexed("batched"), kSearchPending);
  EXPECT_EQ(segments(), parts + 1);

  // A program that writes without that step (the SQLite shell) leaves its messages waiting as
  // well: a search takes them first, and so does the next open.
  auto shell = [&](const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  };
  shell("INSERT INTO topics (ticket, text) VALUES(" + std::to_string(id) + ", 'shelled words')");
  EXPECT_EQ(pending(), 1);
  EXPECT_EQ(Find("shelled"), std::set<std::int64_t>{id});
  const auto other = AddTicket("Other", {"unrelated"});
  shell("INSERT INTO topics (ticket, text) VALUES(" + std::to_string(other) + ", 'later words')");
  Reopen();
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(indexed("later"), 1);
  EXPECT_EQ(Find("later"), std::set<std::int64_t>{other});
  ExpectConsistent();
}

TEST_F(SearchIndexTest, IndexOfMessagesWrittenAtOnceIsUpgradedInPlace) {
  // An index whose triggers wrote every message at once, without the pending table; a setting
  // changed here would be reset by a new index.
  const auto id = AddTicket("Printer", {"printing problems"});
  // Such an index holds every message written.
  ASSERT_TRUE(CatchUpSearchIndex(*db_).has_value());
  ASSERT_TRUE(db_->Exec("INSERT INTO topics_search(topics_search, rank) VALUES('automerge', 5)")
                  .has_value());
  for (const char* suffix : {"_ai", "_au", "_ad"})
    ASSERT_TRUE(db_->Exec(std::string("DROP TRIGGER topics_search") + suffix).has_value());
  // The table dropped beside the running program: the writes go on.
  ASSERT_TRUE(db_->Exec("DROP TABLE topics_search_pending").has_value());
  const auto later = AddTicket("Scanner", {"scanning problems"});
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER topics_search_ai AFTER INSERT ON topics BEGIN "
                        "INSERT INTO topics_search(rowid, text) VALUES(new.id, new.text); END")
                  .has_value());
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER topics_search_au AFTER UPDATE OF text ON topics BEGIN "
                        "SELECT 1; END")
                  .has_value());
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER topics_search_ad AFTER DELETE ON topics BEGIN "
                        "SELECT 1; END")
                  .has_value());
  // The message written without the index is put in by hand, as the old trigger would have.
  ASSERT_TRUE(db_->Exec("INSERT INTO topics_search(rowid, text) SELECT id, text FROM topics "
                        "WHERE text = 'scanning problems'")
                  .has_value());

  Reopen();
  EXPECT_EQ(Int("SELECT v FROM topics_search_config WHERE k = 'automerge'"), 5);
  EXPECT_EQ(Find("problems"), (std::set<std::int64_t>{id, later}));
  const auto third = AddTicket("Kettle", {"boiling problems"});
  EXPECT_EQ(Find("problems"), (std::set<std::int64_t>{id, later, third}));
  EXPECT_EQ(Int("SELECT count(*) FROM topics_search_pending"), 0);
  ExpectConsistent();
}

TEST_F(SearchIndexTest, DroppedIndexIsRebuiltOnOpen) {
  // The message index dropped beside the running program: commits that write no message go on.
  ASSERT_TRUE(db_->Exec("DROP TABLE topics_search").has_value());
  ASSERT_TRUE(db_->SetSetting("search_probe", "1").has_value());
  Reopen();

  const auto id = AddTicket("Kettle", {"boils slowly"});
  ASSERT_TRUE(DropSearchIndex(*db_).has_value());
  EXPECT_EQ(Int("SELECT count(*) FROM sqlite_master WHERE name LIKE '%search%'"), 0);
  // Without the index (and its triggers) tickets are still written.
  const auto later = AddTicket("Toaster", {"burns bread"});
  Reopen();
  EXPECT_EQ(Find("slowly"), std::set<std::int64_t>{id});
  EXPECT_EQ(Find("bread"), std::set<std::int64_t>{later});

  // Only a part of it lost (here one trigger): made again whole, nothing indexed twice.
  ASSERT_TRUE(db_->Exec("DROP TRIGGER topics_search_ai").has_value());
  Reopen();
  const auto third = AddTicket("Mixer", {"bread dough"});
  EXPECT_EQ(Find("bread"), (std::set<std::int64_t>{later, third}));
  EXPECT_EQ(Int("SELECT count(*) FROM topics_search_docsize"), Int("SELECT count(*) FROM topics"));
  ExpectConsistent();
}

TEST_F(SearchIndexTest, ExistingDatabaseIsIndexedInBatchesAndResumes) {
  // A database of a version without the index: tickets written while it did not exist.
  ASSERT_TRUE(DropSearchIndex(*db_).has_value());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) {
    ids.push_back(AddTicket("Ticket " + std::to_string(i), {"word" + std::to_string(i), "common"}));
  }
  // Stopped after two batches of three ids: the tickets come first, then the messages.
  ASSERT_TRUE(EnsureSearchIndex(*db_, 3, 2).has_value());
  EXPECT_EQ(Int("SELECT done FROM tickets_search_build WHERE name='tickets'"), 6);
  EXPECT_EQ(Int("SELECT done FROM tickets_search_build WHERE name='topics'"), 0);
  EXPECT_EQ(Find("common"), std::set<std::int64_t>{});
  // A ticket written meanwhile is indexed by the triggers and not again by the build.
  const auto fresh = AddTicket("Fresh", {"common"});

  // The next open goes on where the build stopped.
  Reopen();
  std::set<std::int64_t> all(ids.begin(), ids.end());
  all.insert(fresh);
  EXPECT_EQ(Find("common"), all);
  EXPECT_EQ(Find("word3"), std::set<std::int64_t>{ids[3]});
  EXPECT_EQ(Find("ticket"), std::set<std::int64_t>(ids.begin(), ids.end()));
  EXPECT_EQ(Int("SELECT count(*) FROM topics_search_docsize"), Int("SELECT count(*) FROM topics"));
  ExpectConsistent();

  // Opening a complete index again changes nothing.
  const auto rows = Int("SELECT count(*) FROM topics_search_data");
  Reopen();
  EXPECT_EQ(Int("SELECT count(*) FROM topics_search_data"), rows);
  ExpectConsistent();
}

TEST_F(SearchIndexTest, WordListsAreAddedWithoutIndexingAgain) {
  // An index made before it had word lists: opening adds them and leaves the index as it is
  // (a setting changed here would be reset by a new index).
  AddTicket("Printer", {"printing problems", "printed twice"});
  ASSERT_TRUE(db_->Exec("DROP TABLE topics_search_vocab").has_value());
  ASSERT_TRUE(db_->Exec("DROP TABLE tickets_search_vocab").has_value());
  ASSERT_TRUE(db_->Exec("INSERT INTO topics_search(topics_search, rank) VALUES('automerge', 5)")
                  .has_value());
  Reopen();
  EXPECT_EQ(
      Int("SELECT count(*) FROM topics_search_vocab WHERE term >= 'print' AND term < 'prinu'"), 2);
  EXPECT_EQ(Int("SELECT doc FROM tickets_search_vocab WHERE term = 'printer'"), 1);
  EXPECT_EQ(Int("SELECT v FROM topics_search_config WHERE k = 'automerge'"), 5);
}

TEST_F(SearchIndexTest, SearchTextBecomesQuotedTermsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"принтер", "\"принтер\""},
      {"  two   words ", "\"two\" \"words\""},
      {"прин*", "\"прин\"*"},
      {"\"a phrase\" word", "\"a phrase\" \"word\""},
      {"\"open phrase", "\"open phrase\""},
      {"\"pre phrase\"*", "\"pre phrase\"*"},
      {"ёж Ёж", "\"еж\" \"Еж\""},
      {"#123", "\"#123\""},
      {"NEAR(a b) OR c AND d:x ^e", "\"NEAR(a\" \"b)\" \"OR\" \"c\" \"AND\" \"d:x\" \"^e\""},
      {"a\"b", "\"a\" \"b\""},
      {"-- * # ()", ""},
      {"", ""},
      {std::string("ctl\x01x"), "\"ctl x\""},
  };
  for (const auto& [text, want] : cases) {
    auto match = SearchMatch(text);
    ASSERT_TRUE(match.has_value()) << text;
    EXPECT_EQ(*match, want) << text;
  }
  // Every one of them is a valid query.
  AddTicket("t", {"x"});
  for (const auto& [text, want] : cases) Find(text);

  EXPECT_FALSE(SearchMatch(std::string(kMaxSearchText + 1, 'a')).has_value());
  std::string many;
  for (std::size_t i = 0; i <= kMaxSearchTerms; ++i) many += "w ";
  EXPECT_FALSE(SearchMatch(many).has_value());
}

// The snippets the search makes from a message's stored text agree with the index's own
// snippet() of the same row, which reads the text with "ё" as "е": the same stretch, the same
// marks, the same "…".
TEST_F(SearchIndexTest, SnippetsAgreeWithTheIndexOwn) {
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i) + " ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the printer is broken and the paper is stuck", "broken"},
      {long_text + "printer", "printer"},
      {"printer " + long_text, "printer"},
      {long_text + "printer " + long_text, "printer"},
      {long_text + "printer " + long_text + "scanner " + long_text, "printer scanner"},
      {long_text + "printer word1 word2 scanner " + long_text, "printer scanner"},
      {"Intro words here. Then another sentence: " + long_text + "the printer stops. " + long_text,
       "printer"},
      {"first. second third fourth fifth sixth seventh eighth ninth tenth eleventh twelfth "
       "thirteenth fourteenth fifteenth not working at all",
       "\"not working\""},
      {long_text + "x y z a b c d e f g h i j k l m n o p not working", "\"not working\""},
      {long_text + "Принтер опять не работает, ПРИНТЕР! " + long_text, "принтер \"не работает\""},
      {long_text + "заказа заказу заказы " + long_text, "заказ*"},
      {long_text + "ёлка Ёлка " + long_text, "елка"},
      {"printer, printer; printer... trailing!", "printer"},
      {long_text + "a a a a a a a a a a a a a a a a a a", "\"a a\""},
  };
  for (const auto& [text, query] : cases) {
    SCOPED_TRACE(query + " in " + text);
    const std::int64_t ticket = AddTicket("t", {text});
    ASSERT_TRUE(CatchUpSearchIndex(*db_).has_value());
    auto match = SearchMatch(query);
    auto terms = SearchTerms(query);
    ASSERT_TRUE(match && terms);
    std::string lines;
    for (const std::string& t : *terms) lines += (lines.empty() ? "" : "\n") + t;
    auto rows = db_->Query(
        "SELECT snippet(topics_search, 0, char(1), char(2), '…', 16), "
        "search_snippet(p.text, ?2) FROM topics_search JOIN topics AS p "
        "ON p.id = topics_search.rowid WHERE topics_search MATCH ?1 AND p.ticket = ?3",
        {*match, lines, ticket});
    ASSERT_TRUE(rows.has_value()) << rows.error().Message();
    auto next = rows->Next();
    ASSERT_TRUE(next.has_value() && *next);
    std::string ours = rows->Text(1);
    detail::FoldYo(ours);
    EXPECT_EQ(ours, rows->Text(0));
    if (text.find("ёлка") != std::string::npos) {
      EXPECT_NE(rows->Text(1).find("\x01ёлка\x02 \x01Ёлка\x02"), std::string::npos)
          << rows->Text(1);
    }
  }
}

// A message repeating the searched word all over makes its snippet in time proportional to the
// message, not to the square of its matches.
TEST_F(SearchIndexTest, SnippetOfAWordRepeatedAllOverIsQuick) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "spam ";
  const auto start = std::chrono::steady_clock::now();
  auto snippet = db_->QueryText("SELECT search_snippet(?1, ?2)", {text, "\"spam\""});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(snippet.has_value()) << snippet.error().Message();
  std::string want = "\x01spam\x02";
  for (int i = 1; i < 16; ++i) want += " \x01spam\x02";
  EXPECT_EQ(*snippet, want + "…");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(SearchMemoTest, FactsExpireAndTheMemoryStaysBounded) {
  SearchMemo<int> memo;
  const auto t0 = std::chrono::steady_clock::now();
  memo.Put("a", 1, t0);
  EXPECT_EQ(memo.Get("a", t0 + kSearchCacheLife - std::chrono::milliseconds(1)), 1);
  EXPECT_EQ(memo.Get("a", t0 + kSearchCacheLife), std::nullopt);
  EXPECT_EQ(memo.Get("b", t0), std::nullopt);

  // Full of fresh entries: a new key clears them all. Full with some stale: only those go.
  for (std::size_t i = 1; i < kSearchCacheEntries; ++i) memo.Put(std::to_string(i), 0, t0);
  EXPECT_EQ(memo.Size(), kSearchCacheEntries);
  memo.Put("new", 2, t0);
  EXPECT_EQ(memo.Size(), 1u);
  EXPECT_EQ(memo.Get("new", t0), 2);
  for (std::size_t i = 1; i < kSearchCacheEntries; ++i)
    memo.Put(std::to_string(i), 0, t0 + kSearchCacheLife);
  memo.Put("later", 3, t0 + kSearchCacheLife);
  EXPECT_EQ(memo.Size(), kSearchCacheEntries);
  EXPECT_EQ(memo.Get("new", t0), std::nullopt);
  EXPECT_EQ(memo.Get("later", t0 + kSearchCacheLife), 3);
}

TEST(SearchSnippet, EscapesTheTextBeforeMarking) {
  EXPECT_EQ(SnippetHTML("a <b>\x01x&y\x02</b> 'q\""),
            "a &lt;b&gt;<mark>x&amp;y</mark>&lt;/b&gt; &#39;q&#34;");
}

}  // namespace
}  // namespace velmora::db
