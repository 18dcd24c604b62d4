// The full-text index of tickets: FTS5 tables over views of the stored texts, triggers that keep
// them current, the build for databases without them, and the query of a search text.
#include "db/search.h"

#include "core/format.h"
#include "db/db.h"
#include "sys/text.h"

namespace velmora::db {

namespace {

// The indexed form of a stored text, as SQL over the column expression x. Only built-in
// functions, so every connection (also SQLite's own shell) can write tickets and topics.
// Titles and messages are stored HTML-escaped: the entities are decoded so that they are not
// indexed as words ("lt", "amp", "39"). The snippet marks become spaces (both separate words, so
// word positions stay), and "ё" is indexed as "е", which the tokenizer does not fold.
std::string Clean(const std::string& x) {
  return "replace(replace(replace(replace(" + x +
         ", char(1), ' '), char(2), ' '), 'ё', 'е'), 'Ё', 'Е')";
}

std::string Unescape(const std::string& x) {
  return "replace(replace(replace(replace(replace(" + x +
         ", '&#34;', '\"'), '&gt;', '>'), '&lt;', '<'), '&#39;', ''''), '&amp;', '&')";
}

std::string TicketValues(const std::string& row) {
  return Clean(Unescape(row + ".title")) + ", " + Clean(row + ".username") + ", " +
         Clean(row + ".source");
}

std::string TopicValue(const std::string& row) { return Clean(Unescape(row + ".text")); }

constexpr const char* kTokenizer = "unicode61 remove_diacritics 2";

struct Object {
  const char* type;
  std::string name;
};

// Every schema object of the index, in the order they are dropped.
std::vector<Object> Objects() {
  const std::string tickets(kTicketsSearch), topics(kTopicsSearch);
  return {
      {"trigger", tickets + "_ai"},
      {"trigger", tickets + "_au"},
      {"trigger", tickets + "_ad"},
      {"trigger", topics + "_ai"},
      {"trigger", topics + "_au"},
      {"trigger", topics + "_ad"},
      {"table", tickets},
      {"table", topics},
      {"view", tickets + "_src"},
      {"view", topics + "_src"},
      {"table", std::string(kSearchBuild)},
      {"table", std::string(kTopicsPending)},
  };
}

// The messages that transactions added or changed are written to the index together, right
// before a commit once kSearchPending of them wait (DB::BeforeCommit), and by a search before it
// reads the index (CatchUpSearchIndex): the index writes what it holds at every statement and
// savepoint that follows a write of its own, and each such write makes a new part of it, whose
// cost grows far slower than the messages it holds. Written in order of their ids, which the
// index takes without writing out what it holds.
DB::BeforeCommit PendingStep() {
  const std::string tp(kTopicsSearch), pending(kTopicsPending);
  return {.work = "INSERT INTO " + tp + "(rowid, text) SELECT p.id, " + TopicValue("p") + " FROM " +
                  pending + " AS q JOIN topics AS p ON p.id = q.id WHERE (SELECT " +
                  "count(*) FROM " + pending + ") >= ?1 ORDER BY q.id",
          .clear = "DELETE FROM " + pending,
          .batch = kSearchPending,
          .tables = {pending, tp}};
}

// The triggers that keep the message index current. A new message waits in the pending table
// for its transaction's commit; an edited or deleted one leaves the index at once (its old
// words are known only now), unless it is still waiting there.
std::vector<std::string> TopicTriggers() {
  const std::string tp(kTopicsSearch), pending(kTopicsPending);
  const std::string unindex = "INSERT INTO " + tp + "(" + tp + ", rowid, text) SELECT 'delete', " +
                              "old.id, " + TopicValue("old") + " WHERE NOT EXISTS (SELECT 1 FROM " +
                              pending + " WHERE id = old.id);";
  const std::string wait = "INSERT OR IGNORE INTO " + pending + "(id) VALUES(new.id);";
  return {
      "CREATE TRIGGER " + tp + "_ai AFTER INSERT ON topics BEGIN " + wait + " END",
      "CREATE TRIGGER " + tp + "_au AFTER UPDATE OF text ON topics BEGIN " + unindex + " " + wait +
          " END",
      "CREATE TRIGGER " + tp + "_ad AFTER DELETE ON topics BEGIN " + unindex + " DELETE FROM " +
          pending + " WHERE id = old.id; END",
  };
}

// The pending table and the triggers of the message index, as a new index and the upgrade of
// an older one make them.
std::vector<std::string> PendingStatements() {
  std::vector<std::string> made = {"CREATE TABLE " + std::string(kTopicsPending) +
                                   " (id INTEGER PRIMARY KEY)"};
  for (std::string& trigger : TopicTriggers()) made.push_back(std::move(trigger));
  return made;
}

// The index reads the texts of snippets from these views (external content), so it stores no
// second copy of them.
std::vector<std::string> CreateStatements() {
  const std::string tk(kTicketsSearch), tp(kTopicsSearch);
  const std::string tk_del = "INSERT INTO " + tk + "(" + tk +
                             ", rowid, title, username, source) VALUES('delete', old.id, " +
                             TicketValues("old") + ");";
  const std::string tk_ins = "INSERT INTO " + tk + "(rowid, title, username, source) VALUES(" +
                             "new.id, " + TicketValues("new") + ");";
  std::vector<std::string> made = {
      "CREATE VIEW " + tk + "_src AS SELECT id, " + Clean(Unescape("title")) + " AS title, " +
          Clean("username") + " AS username, " + Clean("source") + " AS source FROM tickets",
      "CREATE VIEW " + tp + "_src AS SELECT id, " + TopicValue("topics") + " AS text FROM topics",
      "CREATE VIRTUAL TABLE " + tk + " USING fts5(title, username, source, content='" + tk +
          "_src', content_rowid='id', tokenize='" + kTokenizer + "')",
      "CREATE VIRTUAL TABLE " + tp + " USING fts5(text, content='" + tp +
          "_src', content_rowid='id', tokenize='" + kTokenizer + "')",
      // A title word weighs more than a word of the name, which weighs more than the source.
      "INSERT INTO " + tk + "(" + tk + ", rank) VALUES('rank', 'bm25(4.0, 2.0, 1.0)')",
      // Every answer is a commit of its own that adds a small segment to the message index;
      // merging them in larger steps than the default 4 costs such commits less.
      "INSERT INTO " + tp + "(" + tp + ", rank) VALUES('automerge', 8)",
      "CREATE TRIGGER " + tk + "_ai AFTER INSERT ON tickets BEGIN " + tk_ins + " END",
      "CREATE TRIGGER " + tk + "_au AFTER UPDATE OF title, username, source ON tickets BEGIN " +
          tk_del + " " + tk_ins + " END",
      "CREATE TRIGGER " + tk + "_ad AFTER DELETE ON tickets BEGIN " + tk_del + " END",
  };
  for (std::string& sql : PendingStatements()) made.push_back(std::move(sql));
  return made;
}

// The word lists read the index when queried; made apart from it, so that a database indexed
// before they existed gets them without indexing again.
std::vector<std::string> VocabStatements() {
  return {"CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(kTicketsVocab) + " USING fts5vocab(" +
              std::string(kTicketsSearch) + ", row)",
          "CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(kTopicsVocab) + " USING fts5vocab(" +
              std::string(kTopicsSearch) + ", row)"};
}

Status DropObjects(Tx& tx) {
  for (std::string_view vocab : {kTicketsVocab, kTopicsVocab}) {
    if (auto done = tx.Exec("DROP TABLE IF EXISTS " + std::string(vocab)); !done)
      return std::unexpected(done.error());
  }
  for (const Object& o : Objects()) {
    std::string sql = std::string("DROP ") + o.type + " IF EXISTS " + o.name;
    if (auto done = tx.Exec(sql); !done) return std::unexpected(done.error());
  }
  return {};
}

std::vector<Object> VocabObjects() {
  return {{"table", std::string(kTicketsVocab)}, {"table", std::string(kTopicsVocab)}};
}

Result<bool> Complete(DB& db, const std::vector<Object>& objects = Objects()) {
  std::int64_t present = 0;
  for (const Object& o : objects) {
    auto n =
        db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type=? AND name=?", {o.type, o.name});
    if (!n) return std::unexpected(n.error());
    present += *n;
  }
  return present == static_cast<std::int64_t>(objects.size());
}

// Drops whatever is left of an index and makes an empty one with its triggers; the rows that
// exist now are indexed by the batches that follow, the later ones by the triggers.
Status Recreate(DB& db) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto dropped = DropObjects(*tx); !dropped) return dropped;
  for (const std::string& sql : CreateStatements()) {
    if (auto done = tx->Exec(sql); !done) return std::unexpected(done.error());
  }
  const std::string build(kSearchBuild);
  if (auto made = tx->Exec("CREATE TABLE " + build +
                           " (name TEXT NOT NULL, done INTEGER NOT NULL, target INTEGER NOT "
                           "NULL)");
      !made) {
    return std::unexpected(made.error());
  }
  for (const char* table : {"tickets", "topics"}) {
    std::string sql =
        "INSERT INTO " + build + " SELECT '" + table + "', 0, IFNULL(max(id), 0) FROM " + table;
    if (auto set = tx->Exec(sql); !set) return std::unexpected(set.error());
  }
  return tx->Commit();
}

// An index made before messages waited for their commit gets the pending table and the new
// triggers of the message index, and keeps what it holds; false when any other part is missing.
Result<bool> AddPending(DB& db) {
  std::vector<Object> others = Objects();
  std::erase_if(others, [](const Object& o) { return o.name == kTopicsPending; });
  auto rest = Complete(db, others);
  if (!rest || !*rest) return rest;
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  for (const char* suffix : {"_ai", "_au", "_ad"}) {
    if (auto dropped = tx->Exec("DROP TRIGGER " + std::string(kTopicsSearch) + suffix); !dropped)
      return std::unexpected(dropped.error());
  }
  for (const std::string& sql : PendingStatements()) {
    if (auto made = tx->Exec(sql); !made) return std::unexpected(made.error());
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return true;
}

// Indexes the next batch of rows of the first table not yet done; false when all are done.
Result<bool> IndexBatch(DB& db, std::int64_t batch) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  const std::string build(kSearchBuild);
  auto next = tx->QueryRow("SELECT name, done, target FROM " + build +
                           " WHERE done < target ORDER BY name LIMIT 1");
  if (!next) return std::unexpected(next.error());
  if (!*next) return false;
  const std::string name = (**next)[0];
  auto done = tx->QueryInt("SELECT done FROM " + build + " WHERE name=?", {name});
  if (!done) return std::unexpected(done.error());
  auto target = tx->QueryInt("SELECT target FROM " + build + " WHERE name=?", {name});
  if (!target) return std::unexpected(target.error());
  const std::int64_t to = std::min(*target, *done + std::max<std::int64_t>(batch, 1));
  std::string sql;
  if (name == "tickets") {
    sql = "INSERT INTO " + std::string(kTicketsSearch) +
          "(rowid, title, username, source) SELECT t.id, " + TicketValues("t") +
          " FROM tickets AS t WHERE t.id > ? AND t.id <= ?";
  } else {
    sql = "INSERT INTO " + std::string(kTopicsSearch) + "(rowid, text) SELECT p.id, " +
          TopicValue("p") + " FROM topics AS p WHERE p.id > ? AND p.id <= ?";
  }
  if (auto filled = tx->Exec(sql, {*done, to}); !filled) return std::unexpected(filled.error());
  if (auto set = tx->Exec("UPDATE " + build + " SET done=? WHERE name=?", {to, name}); !set)
    return std::unexpected(set.error());
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return true;
}

}  // namespace

bool HasSearch(const DB& db) {
  const Table* tickets = db.TableSchema("tickets");
  const Table* topics = db.TableSchema("topics");
  return tickets && topics && tickets->GetField("title") && tickets->GetField("username") &&
         tickets->GetField("source") && topics->GetField("ticket") && topics->GetField("text");
}

Status EnsureSearchIndex(DB& db, std::int64_t batch, int max_batches) {
  if (!HasSearch(db)) return {};
  auto complete = Complete(db);
  if (!complete) return std::unexpected(complete.error());
  if (!*complete) {
    auto upgraded = AddPending(db);
    if (!upgraded) return std::unexpected(upgraded.error());
    // An index that lost a part is made again from the start.
    if (!*upgraded) {
      if (auto made = Recreate(db); !made) return made;
    }
  }
  if (auto set = db.SetBeforeCommit(PendingStep()); !set) return set;
  if (auto caught = CatchUpSearchIndex(db); !caught) return caught;
  auto vocab = Complete(db, VocabObjects());
  if (!vocab) return std::unexpected(vocab.error());
  if (!*vocab) {
    auto tx = db.Begin();
    if (!tx) return std::unexpected(tx.error());
    for (const std::string& sql : VocabStatements()) {
      if (auto done = tx->Exec(sql); !done) return std::unexpected(done.error());
    }
    if (auto committed = tx->Commit(); !committed) return committed;
  }
  for (int n = 0; max_batches < 0 || n < max_batches; ++n) {
    auto more = IndexBatch(db, batch);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return {};
}

Status CatchUpSearchIndex(DB& db) {
  auto waiting =
      db.QueryInt("SELECT EXISTS (SELECT 1 FROM " + std::string(kTopicsPending) + ")");
  if (!waiting) return std::unexpected(waiting.error());
  if (*waiting == 0) return {};
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto taken = tx->RunBeforeCommit(); !taken) return taken;
  return tx->Commit();
}

Status DropSearchIndex(DB& db) {
  if (auto unset = db.SetBeforeCommit(std::nullopt); !unset) return unset;
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto dropped = DropObjects(*tx); !dropped) return dropped;
  return tx->Commit();
}

}  // namespace velmora::db
