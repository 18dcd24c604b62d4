// Creating, opening and upgrading workspace databases, checked through SQLite's own catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/db.h"
#include "support/tempdir.h"

namespace velmora::db {
namespace {

using testing::TempDir;

// Tests here put a database file into a known state, run DB::Create or DB::Open on it, and compare
// the result with plain strings. The starting state comes from DB::Create, from the statements of
// MakeVersion11, or from damage done through Raw. The helpers flatten SQLite's catalogue rows into
// vectors and maps, so one comparison covers names, types, defaults and order. Raw is the way to
// look at a file as it lies on disk, since DB::Open may change it. Connections used for
// preparation sit in their own scope, so they are closed before the opening under test.
class OpenTest : public ::testing::Test {
 protected:
  // Runs before each test body. A fatal failure here makes GoogleTest skip that body, so the tests
  // can rely on the base being initialised.
  void SetUp() override { ASSERT_TRUE(InitBase().has_value()); }
  std::filesystem::path DBPath() const { return dir_ / "app.db"; }
  std::filesystem::path Storage() const { return dir_ / "storage"; }

  // A database opened without any upgrade or memory loading.
  std::unique_ptr<DB> Raw() {
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a failure the caller gets a null pointer, with the failure
    // already recorded.
    auto db = DB::OpenDB("sqlite", DBPath());
    EXPECT_TRUE(db.has_value()) << db.error().Message();
    return db ? std::move(*db) : nullptr;
  }

  // "name TYPE notnull default pk" for every column, as SQLite reports them.
  static std::vector<std::string> Columns(DB& db, const std::string& table) {
    std::vector<std::string> out;
    auto rows = db.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                         {table});
    EXPECT_TRUE(rows.has_value());
    while (rows->Next().value()) {
      // SQLite reports a default as SQL text, so an empty-string default appears as two quotes,
      // while a column without a default gives a real NULL, written here as NULL. A login column
      // thus reads "login VARCHAR(64) 1 '' 0".
      out.push_back(rows->Text(0) + " " + rows->Text(1) + " " + rows->Text(2) + " " +
                    rows->OptText(3).value_or("NULL") + " " + rows->Text(4));
    }
    return out;
  }

  // Maps an index name to "table(col,col)", for example tickets_last to "tickets(state,last)".
  // Just the key columns are shown: the WHERE clause of a partial index would not appear in this
  // text.
  static std::map<std::string, std::string> Indexes(DB& db) {
    std::map<std::string, std::string> out;
    auto rows = db.Query(
        "SELECT m.name, m.tbl_name, group_concat(i.name, ',') FROM sqlite_master m, "
        "pragma_index_info(m.name) i WHERE m.type='index' GROUP BY m.name ORDER BY m.name");
    EXPECT_TRUE(rows.has_value());
    while (rows->Next().value()) out[rows->Text(0)] = rows->Text(1) + "(" + rows->Text(2) + ")";
    return out;
  }

  static std::int64_t Count(DB& db, const std::string& sql, const Args& args = {}) {
    auto n = db.QueryInt(sql, args);
    EXPECT_TRUE(n.has_value()) << sql << ": " << (n ? "" : n.error().Message());
    // A failed query gives -1, which no count(*) can equal, so the caller's comparison fails as
    // well.
    return n.value_or(-1);
  }

  // GoogleTest builds a new fixture object for each test, so no test sees another's files. The
  // databases held in local variables of a test body are closed before this member is destroyed
  // and the folder removed.
  TempDir dir_;
};

// Expected column definitions: "name TYPE"; NOT NULL with 0 for numbers and '' for texts.
std::vector<std::string> Expected(std::initializer_list<std::string> columns) {
  // The id column is added to each list by itself: it is declared INTEGER PRIMARY KEY without NOT
  // NULL or DEFAULT, so SQLite reports notnull 0, no default and pk 1.
  std::vector<std::string> out{"id INTEGER 0 NULL 1"};
  for (const std::string& c : columns) {
    // The type is all that follows the first space, so a column name must not contain one. "light
    // CHAR(6)" gives the type "CHAR(6)" and the line "light CHAR(6) 1 '' 0".
    std::string type = c.substr(c.find(' ') + 1);
    bool number = type == "INTEGER" || type == "NUMERIC";
    out.push_back(c + " 1 " + (number ? "0" : "''") + " 0");
  }
  return out;
}

TEST_F(OpenTest, CreateMakesEveryTableIndexAndInitialRow) {
  ASSERT_TRUE(DB::Create("sqlite", DBPath(), Storage()).has_value());
  auto db = Raw();
  ASSERT_TRUE(db);

  // The order of the columns matters, because the vectors are compared element by element. The
  // order of the tables does not.
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"forms", Expected({"name VARCHAR(32)", "title VARCHAR(128)", "note TEXT"})},
      {"bots", Expected({"botid INTEGER", "welcome TEXT"})},
      {"tickets",
       Expected({"title VARCHAR(128)", "state INTEGER", "last INTEGER", "username VARCHAR(64)",
                 "email VARCHAR(64)", "chatid INTEGER", "source VARCHAR(64)", "rand CHAR(16)",
                 "botid INTEGER", "userid INTEGER", "lockid INTEGER"})},
      {"topics", Expected({"ticket INTEGER", "text TEXT", "time INTEGER", "userid INTEGER"})},
      {"colors", Expected({"light CHAR(6)", "dark CHAR(6)"})},
      {"settings", Expected({"name VARCHAR(64)", "value VARCHAR(512)"})},
      {"roles", Expected({"name VARCHAR(128)", "rights VARCHAR(255)"})},
      {"users", Expected({"login VARCHAR(64)", "role INTEGER", "passhash VARCHAR(255)",
                          "name VARCHAR(255)", "email VARCHAR(64)", "phone VARCHAR(32)",
                          "telegram VARCHAR(64)", "branch INTEGER", "chatid INTEGER"})},
      {"storage",
       Expected({"tbl VARCHAR(32)", "col VARCHAR(32)", "iditem INTEGER", "name VARCHAR(255)",
                 "size INTEGER", "comment VARCHAR(255)", "unit INTEGER", "offset INTEGER",
                 "modtime INTEGER", "mime VARCHAR(32)", "preview INTEGER", "params VARCHAR(255)"})},
      {"delstorage", Expected({"idfile INTEGER", "name VARCHAR(255)", "size INTEGER",
                               "unit INTEGER", "offset INTEGER", "preview INTEGER"})},
  };
  for (const auto& [table, columns] : tables) EXPECT_EQ(Columns(*db, table), columns) << table;
  // With each listed table already compared, an equal count shows that there is no further one.
  // The sqlite_ names are left out because AUTOINCREMENT makes SQLite keep a table of its own,
  // sqlite_sequence.
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                  "name NOT LIKE 'sqlite_%'"),
            static_cast<std::int64_t>(tables.size()));
  EXPECT_EQ(db->QueryText("SELECT sql FROM sqlite_master WHERE name='users'").value(),
            "CREATE TABLE users ( id INTEGER PRIMARY KEY AUTOINCREMENT,login VARCHAR(64) NOT "
            "NULL DEFAULT '',role INTEGER NOT NULL DEFAULT 0,passhash VARCHAR(255) NOT NULL "
            "DEFAULT '',name VARCHAR(255) NOT NULL DEFAULT '',email VARCHAR(64) NOT NULL DEFAULT "
            "'',phone VARCHAR(32) NOT NULL DEFAULT '',telegram VARCHAR(64) NOT NULL DEFAULT "
            "'',branch INTEGER NOT NULL DEFAULT 0,chatid INTEGER NOT NULL DEFAULT 0)");

  // The whole map is compared, so an extra index fails the test as well. topics_answers and
  // tickets_chat are absent on purpose: DB::Open adds them, not DB::Create.
  EXPECT_EQ(Indexes(*db), (std::map<std::string, std::string>{
                              {"bots_botid", "bots(botid)"},
                              {"delstorage_unit", "delstorage(unit)"},
                              {"forms_name", "forms(name)"},
                              {"settings_name", "settings(name)"},
                              {"storage_items", "storage(tbl,col,iditem)"},
                              {"storage_unit", "storage(unit)"},
                              {"tickets_last", "tickets(state,last)"},
                              {"tickets_state", "tickets(state,chatid)"},
                              {"topics_ticket", "topics(ticket)"},
                              {"users_chatid", "users(chatid)"},
                              {"users_login", "users(login)"},
                          }));

  // The ids are part of the expected text, so the initial rows must be inserted in this order,
  // starting from 1. The letter case of the values is compared as well.
  std::vector<std::string> colors;
  auto rows = db->Query("SELECT id, light, dark FROM colors ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  while (rows->Next().value()) {
    colors.push_back(rows->Text(0) + ":" + rows->Text(1) + "/" + rows->Text(2));
  }
  EXPECT_EQ(colors, (std::vector<std::string>{
                        "1:FAC7C7/721422", "2:eeaf93/6D2C18", "3:fffbc4/7B3F00", "4:dbf0d0/2E5B3D",
                        "5:b3d6c4/116062", "6:d9e6ed/255E76", "7:b6d6e6/1D334A", "8:d8cddf/543964",
                        "9:FFE5B4/6D3F5B", "10:EAE6CA/49423D", "11:d8dddd/26252D"}));

  EXPECT_EQ(db->QueryText("SELECT value FROM settings WHERE name='version'").value(), "12");
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM settings"), 1);
  EXPECT_EQ(db->QueryText("PRAGMA journal_mode").value(), "wal");
  // DB::Create is given the storage path but leaves the folder unmade.
  EXPECT_FALSE(std::filesystem::exists(Storage()));
}

TEST_F(OpenTest, CreateRefusesAFileWithTables) {
  ASSERT_TRUE(DB::Create("sqlite", DBPath(), Storage()).has_value());
  auto again = DB::Create("sqlite", DBPath(), Storage());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "db is not empty " + DBPath().string());
}

TEST_F(OpenTest, OpenErrors) {
  // SQLite takes a zero-length file for a valid database without tables, so the refusal comes from
  // the check for an empty base and not from a failure to read the file.
  testing::WriteText(DBPath(), "");
  auto empty = DB::Open("sqlite", DBPath(), Storage());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "empty db " + DBPath().string());

  auto driver = DB::Open("postgres", DBPath(), Storage());
  ASSERT_FALSE(driver.has_value());
  EXPECT_EQ(driver.error().Message(), "sql: unknown driver postgres");
  // DB::OpenDB takes "sqlite3" as a driver name too, and it accepts the same empty file that
  // DB::Open refused above.
  EXPECT_TRUE(DB::OpenDB("sqlite3", DBPath()).has_value());

  // SQLite can create a missing file but not a missing folder.
  EXPECT_FALSE(DB::Open("sqlite", dir_ / "missing" / "app.db", Storage()).has_value());

  // SQLite reads the file header when it first needs it, so a junk file may pass the plain open
  // and fail at the first statement. The test asks just that DB::Open reports an error somewhere
  // on the way.
  testing::WriteText(dir_ / "junk.db", std::string(4096, 'x'));
  EXPECT_FALSE(DB::Open("sqlite", dir_ / "junk.db", Storage()).has_value());
}

TEST_F(OpenTest, VersionChecks) {
  ASSERT_TRUE(DB::Create("sqlite", DBPath(), Storage()).has_value());
  struct Case {
    std::string value;  // empty: no version row
    std::string error;  // empty: opens
  };
  // The schema version is 12, so 13 is refused as newer. "0", a missing row and a text that is no
  // number all read as zero and share one error. "12" has to stay last, because the checks after
  // the loop need the file to hold that version.
  const std::vector<Case> cases = {
      {"13", "db version [13] > schema version [12]"},
      {"0", "zero db version"},
      {"", "zero db version"},
      {"twelve", "zero db version"},
      {"12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      // The row is deleted and inserted again, not updated, because the case with the empty value
      // leaves no row behind and an UPDATE in the next case would change nothing. The inner scope
      // closes this connection before DB::Open.
      auto db = Raw();
      ASSERT_TRUE(db->Exec("DELETE FROM settings WHERE name='version'").has_value());
      if (!c.value.empty()) {
        ASSERT_TRUE(db->Exec("INSERT INTO settings (name, value) VALUES ('version', ?)", {c.value})
                        .has_value());
      }
    }
    auto opened = DB::Open("sqlite", DBPath(), Storage());
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().Message(), c.error);
    }
  }
  auto db = Raw();
  auto check = db->CheckVersion(GetBase(), "version");
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->Equal);
  EXPECT_FALSE(check->Zero);
  EXPECT_EQ(check->Version, 12);
  // A setting that does not exist is no error: the call succeeds and reports a zero version.
  check = db->CheckVersion(GetBase(), "nosuch");
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->Zero);
}

TEST_F(OpenTest, CurrentVersionDoesNoSchemaWork) {
  ASSERT_TRUE(DB::Create("sqlite", DBPath(), Storage()).has_value());
  {
    auto db = Raw();
    // The version row still says 12 after this damage. That equality is what makes DB::Open skip
    // the upgrade, so neither the column nor the table comes back. SQLite refuses to drop an
    // indexed column, and welcome has no index.
    ASSERT_TRUE(db->Exec("ALTER TABLE bots DROP COLUMN welcome").has_value());
    ASSERT_TRUE(db->Exec("DROP TABLE delstorage").has_value());
  }
  auto db = DB::Open("sqlite", DBPath(), Storage());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // Of id, botid and welcome the first two remain.
  EXPECT_EQ(Columns(**db, "bots").size(), 2u);
  EXPECT_FALSE((*db)->IsExistTable("delstorage").value());
}

// A version-11 database: bots and delstorage missing, tickets without botid and lockid, users
// without chatid and its index, an extra column of its own, and some rows.
void MakeVersion11(DB& db) {
  // The statements run in order, so a table comes before its index and its rows. tickets has 11
  // columns here, with legacy the last, and the upgrade tests count on both facts.
  const char* statements[] = {
      "CREATE TABLE forms ( id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(32) NOT NULL "
      "DEFAULT '',title VARCHAR(128) NOT NULL DEFAULT '',note TEXT NOT NULL DEFAULT '')",
      "CREATE TABLE tickets ( id INTEGER PRIMARY KEY AUTOINCREMENT,title VARCHAR(128) NOT NULL "
      "DEFAULT '',state INTEGER NOT NULL DEFAULT 0,last INTEGER NOT NULL DEFAULT 0,"
      "username VARCHAR(64) NOT NULL DEFAULT '',email VARCHAR(64) NOT NULL DEFAULT '',"
      "chatid INTEGER NOT NULL DEFAULT 0,source VARCHAR(64) NOT NULL DEFAULT '',"
      "rand CHAR(16) NOT NULL DEFAULT '',userid INTEGER NOT NULL DEFAULT 0,"
      "legacy TEXT NOT NULL DEFAULT 'old')",
      "CREATE INDEX tickets_state ON tickets ( state,chatid)",
      "CREATE TABLE topics ( id INTEGER PRIMARY KEY AUTOINCREMENT,ticket INTEGER NOT NULL "
      "DEFAULT 0,text TEXT NOT NULL DEFAULT '',time INTEGER NOT NULL DEFAULT 0,userid INTEGER "
      "NOT NULL DEFAULT 0)",
      "CREATE TABLE colors ( id INTEGER PRIMARY KEY AUTOINCREMENT,light CHAR(6) NOT NULL "
      "DEFAULT '',dark CHAR(6) NOT NULL DEFAULT '')",
      "INSERT INTO colors (light,dark) VALUES ('111111','222222')",
      "CREATE TABLE settings ( id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(64) NOT NULL "
      "DEFAULT '',value VARCHAR(512) NOT NULL DEFAULT '')",
      "INSERT INTO settings (name, value) VALUES ('version', '11')",
      "INSERT INTO settings (name, value) VALUES ('theme', 'dark')",
      "CREATE TABLE roles ( id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(128) NOT NULL "
      "DEFAULT '',rights VARCHAR(255) NOT NULL DEFAULT '')",
      "INSERT INTO roles (name, rights) VALUES ('Администраторы', '*')",
      "CREATE TABLE users ( id INTEGER PRIMARY KEY AUTOINCREMENT,login VARCHAR(64) NOT NULL "
      "DEFAULT '',role INTEGER NOT NULL DEFAULT 0,passhash VARCHAR(255) NOT NULL DEFAULT '',"
      "name VARCHAR(255) NOT NULL DEFAULT '',email VARCHAR(64) NOT NULL DEFAULT '',"
      "phone VARCHAR(32) NOT NULL DEFAULT '',telegram VARCHAR(64) NOT NULL DEFAULT '',"
      "branch INTEGER NOT NULL DEFAULT 0)",
      "INSERT INTO users (login, role, name) VALUES ('admin', 1, 'Админ')",
      "INSERT INTO tickets (title, state, userid) VALUES ('Старый тикет', 2, 1)",
      "CREATE TABLE storage ( id INTEGER PRIMARY KEY AUTOINCREMENT,tbl VARCHAR(32) NOT NULL "
      "DEFAULT '',col VARCHAR(32) NOT NULL DEFAULT '',iditem INTEGER NOT NULL DEFAULT 0,"
      "name VARCHAR(255) NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,"
      "comment VARCHAR(255) NOT NULL DEFAULT '',unit INTEGER NOT NULL DEFAULT 0,"
      "offset INTEGER NOT NULL DEFAULT 0,modtime INTEGER NOT NULL DEFAULT 0,"
      "mime VARCHAR(32) NOT NULL DEFAULT '',preview INTEGER NOT NULL DEFAULT 0,"
      "params VARCHAR(255) NOT NULL DEFAULT '')",
  };
  // A failed ASSERT leaves just this function. The calling test goes on, with the failure
  // recorded.
  for (const char* sql : statements) ASSERT_TRUE(db.Exec(sql).has_value()) << sql;
}

TEST_F(OpenTest, UpgradeFromVersion11AddsOnlyWhatIsMissing) {
  {
    auto raw = Raw();
    MakeVersion11(*raw);
  }
  // The lambda is called on the spot, so its connection is closed again before the upgrade starts.
  // It finds one index, tickets_state.
  auto before_indexes = [&] {
    auto raw = Raw();
    return Indexes(*raw);
  }();
  auto opened = DB::Open("sqlite", DBPath(), Storage());
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  DB& db = **opened;

  EXPECT_EQ(db.SettingInt("version"), 12);
  EXPECT_EQ(db.Setting("theme"), "dark");
  // New tables are whole, with their indexes.
  EXPECT_EQ(Columns(db, "bots"), Expected({"botid INTEGER", "welcome TEXT"}));
  EXPECT_EQ(Columns(db, "delstorage"),
            Expected({"idfile INTEGER", "name VARCHAR(255)", "size INTEGER", "unit INTEGER",
                      "offset INTEGER", "preview INTEGER"}));
  auto indexes = Indexes(db);
  EXPECT_EQ(indexes.count("bots_botid"), 1u);
  EXPECT_EQ(indexes.count("delstorage_unit"), 1u);
  // Existing tables get their missing columns at the end, and no new indexes.
  auto tickets = Columns(db, "tickets");
  // The 11 old columns plus botid and lockid. SQLite's ADD COLUMN appends, so the old ones keep
  // positions 0 to 10 and the new ones follow in the order of the schema.
  ASSERT_EQ(tickets.size(), 13u);
  EXPECT_EQ(tickets[10], "legacy TEXT 1 'old' 0");
  EXPECT_EQ(tickets[11], "botid INTEGER 1 0 0");
  EXPECT_EQ(tickets[12], "lockid INTEGER 1 0 0");
  EXPECT_EQ(Columns(db, "users").back(), "chatid INTEGER 1 0 0");
  // Indexes of the schema come with a newly created table. users existed already, so it gets its
  // chatid column but not users_chatid, nor users_login, although login was there before.
  EXPECT_EQ(indexes.count("users_chatid"), 0u);
  EXPECT_EQ(indexes.count("users_login"), 0u);
  // Beside the new tables' indexes, those of the operators' messages and of the chats' tickets.
  EXPECT_EQ(indexes.count("topics_answers"), 1u);
  EXPECT_EQ(indexes.count("tickets_chat"), 1u);
  // One index before, five after: bots_botid, delstorage_unit, topics_answers and tickets_chat are
  // the four new ones, and tickets_state stays.
  EXPECT_EQ(indexes.size(), before_indexes.size() + 4);
  // A file field adds no column.
  EXPECT_EQ(Columns(db, "topics").size(), 5u);
  // Old rows are kept and read the defaults of the new columns; initial rows are not re-added.
  auto row = db.QueryRow("SELECT title, state, botid, lockid, legacy FROM tickets").value();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (std::vector<std::string>{"Старый тикет", "2", "0", "0", "old"}));
  EXPECT_EQ(db.QueryText("SELECT chatid FROM users WHERE login='admin'").value(), "0");
  // The one colour of the old file remains alone. A fresh database would have 11.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM colors"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM bots"), 0);
  // The memory copy reflects the upgraded database.
  EXPECT_EQ(db.GetMemory("colors", "1", "light"), "111111");

  // Opening again is a no-op.
  opened->reset();
  // The reset above destroyed the database that db refers to, so db must not be used from here on.
  auto again = DB::Open("sqlite", DBPath(), Storage());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Columns(**again, "tickets").size(), 13u);
}

TEST_F(OpenTest, OpeningAddsTheIndexesThatTheTicketReadsUse) {
  ASSERT_TRUE(DB::Create("sqlite", DBPath(), Storage()).has_value());
  // A statement together with the index its query plan has to name.
  struct Read {
    std::string sql;
    std::string index;
    // The one sort allowed: of the few rows the index gives.
    bool sorted = false;
  };
  const std::vector<Read> reads = {
      // Who answered last and how many answers: read from the operators' messages alone,
      // whatever the customer wrote in between.
      {"SELECT userid FROM topics WHERE ticket=? AND userid != 0 ORDER BY id DESC LIMIT 1",
       "topics_answers"},
      {"SELECT COUNT(id) FROM topics WHERE ticket=? AND userid != 0", "topics_answers"},
      // A chat's open ticket, the latest first, and closing it: found among the chat's own
      // tickets, with no list of states made for each message.
      {"SELECT id FROM tickets WHERE (state = ? OR state= ?) AND chatid = ? AND botid = ? ORDER "
       "BY last DESC",
       "tickets_chat", true},
      {"UPDATE tickets SET state = ? WHERE (state = ? OR state= ?) AND chatid = ? AND botid = ?",
       "tickets_chat"},
  };
  {
    // The chats' index of an earlier version, moved by every message, goes at the opening.
    auto db = DB::Open("sqlite", DBPath(), Storage());
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    // Made by hand after an opening, so that the first round of the loop below finds the old index
    // and has to remove it.
    ASSERT_TRUE(
        (*db)->Exec("CREATE INDEX tickets_chats ON tickets (chatid, botid, last)").has_value());
  }
  // The first round checks that tickets_chats is gone and then drops both new indexes; the second
  // shows that opening makes them again. The version is 12 throughout, so this work does not
  // depend on an upgrade.
  for (int round = 0; round < 2; ++round) {
    auto db = DB::Open("sqlite", DBPath(), Storage());
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    EXPECT_EQ(Indexes(**db).at("topics_answers"), "topics(ticket)");
    EXPECT_EQ(Indexes(**db).at("tickets_chat"), "tickets(chatid,botid)");
    EXPECT_EQ(Indexes(**db).count("tickets_chats"), 0u);
    for (const Read& read : reads) {
      // One value for each question mark: the first statement gets one, the UPDATE gets five. The
      // values do not matter, as EXPLAIN QUERY PLAN describes a statement without running it, so
      // the UPDATE changes no row.
      Args args(static_cast<std::size_t>(std::count(read.sql.begin(), read.sql.end(), '?')), "1");
      auto rows = (*db)->Query("EXPLAIN QUERY PLAN " + read.sql, args);
      ASSERT_TRUE(rows.has_value()) << rows.error().Message();
      std::string plan;
      while (rows->Next().value_or(false)) plan += rows->Text(3) + ";";
      // Column 3 of the plan holds the readable step. "USING INDEX tickets_chat" would also match
      // a plan that uses tickets_chats, which is why the absence of that index is checked first.
      EXPECT_NE(plan.find("USING INDEX " + read.index), std::string::npos)
          << read.sql << ": " << plan;
      const std::size_t temp = plan.find("TEMP B-TREE");
      if (read.sorted) {
        EXPECT_NE(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
        // The search starts just after the first hit, so it finds a second temporary tree if the
        // plan has one.
        EXPECT_EQ(plan.find("TEMP B-TREE", temp + 1), std::string::npos) << plan;
      } else {
        // The first statement sorts by id and still needs no temporary tree: SQLite ends each
        // index entry with the rowid, which is id here, so the entries of one ticket already lie
        // in id order.
        EXPECT_EQ(temp, std::string::npos) << read.sql << ": " << plan;
      }
    }
    // A database that lost them gets them back at the next opening.
    ASSERT_TRUE((*db)->Exec("DROP INDEX topics_answers").has_value());
    ASSERT_TRUE((*db)->Exec("DROP INDEX tickets_chat").has_value());
  }
}

TEST_F(OpenTest, FailedUpgradeLeavesTheOldVersionWhole) {
  {
    auto raw = Raw();
    MakeVersion11(*raw);
    // storage exists, so only delstorage is created after it; a view under that name makes the
    // very last step of the upgrade fail.
    ASSERT_TRUE(raw->Exec("CREATE VIEW delstorage AS SELECT 1 AS id").has_value());
  }
  auto opened = DB::Open("sqlite", DBPath(), Storage());
  ASSERT_FALSE(opened.has_value());
  // The error must name the view's table, which shows that the upgrade failed at the intended step
  // and not earlier.
  EXPECT_NE(opened.error().Message().find("delstorage"), std::string::npos)
      << opened.error().Message();

  // Raw is needed here, since DB::Open would try the upgrade again.
  auto db = Raw();
  EXPECT_EQ(db->Setting("version"), "11");
  // The old count of 11 shows that the added columns were undone too. SQLite rolls back schema
  // changes with their transaction like any other change.
  EXPECT_EQ(Columns(*db, "tickets").size(), 11u);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_master WHERE name='bots'"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_master WHERE name='bots_botid'"), 0);
}

TEST_F(OpenTest, SqlTypes) {
  auto base = LoadBase(R"(
tables:
  - name: t
    fields:
      - {name: id, type: str, size: 5}
      - {name: s, type: str, size: 7}
      - {name: c, type: str, size: 3, flags: char}
      - {name: n, type: num}
      - {name: d, type: date}
      - {name: m, type: money}
      - {name: f, type: file}
      - {name: i, type: image}
      - {name: u, type: odd}
)");
  ASSERT_TRUE(base.has_value());
  const Table& t = *base->Schema("t");
  // The name id decides over the declared type: it is a str of size 5 here and still becomes the
  // integer key. The flag char turns VARCHAR into CHAR, and a date is kept as eight characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"s", "VARCHAR(7) NOT NULL DEFAULT ''"},
      {"c", "CHAR(3) NOT NULL DEFAULT ''"},
      {"n", "NUMERIC NOT NULL DEFAULT 0"},
      {"d", "CHAR(8) NOT NULL DEFAULT ''"},
      {"m", "INTEGER NOT NULL DEFAULT 0"},
      {"f", ""},
      {"i", ""},
      {"u", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(GetSqlType(*t.GetField(name)), type) << name;

  // Without a settings table creation fails at the version row and leaves nothing behind.
  auto created = DB::Create("sqlite", DBPath(), Storage(), &*base);
  // The table t of this base can be created, so the failure comes afterwards, when the version is
  // to be stored. The check for an empty base below shows that t was undone as well.
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Message(), "no such table: settings");
  auto db = DB::OpenDB("sqlite", DBPath(), &*base);
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE((*db)->IsEmptyBase().value());
  // An unknown type gives an untyped column.
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(CreateTable(*tx, t).has_value());
  // The columns are read through the database and not through tx, so the new table has to be
  // committed first.
  ASSERT_TRUE(tx->Commit().has_value());
  // The two spaces after u surround an empty type. The column has neither NOT NULL nor a default,
  // unlike the ordinary columns of a known type.
  EXPECT_EQ(Columns(**db, "t").back(), "u  0 NULL 0");
}

}  // namespace
}  // namespace velmora::db
