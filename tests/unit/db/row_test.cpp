// Reading one row for a card, single values by id, and link texts resolved to ids.
#include "rows_testing.h"

namespace velmora::db::testing {
namespace {

using Json = nlohmann::ordered_json;

// Tests against the built-in schema. The database must be open before SeedDesk, which inserts
// through it; on a new file the seeded role, user, ticket and topic each get id 1.
class RowTest : public RowsTest {
 protected:
  void SetUp() override {
    OpenDatabase();
    SeedDesk();
  }
};

TEST_F(RowTest, LinksReadAsTheDisplayTextOfTheLinkedRow) {
  auto row = GetRow(*db_, "users", std::to_string(user_), {"id", "login", "role", "name"});
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  // The role column stores 1, but the card shows the name of that role.
  EXPECT_EQ(*row, Json::parse(R"({"id": 1, "login": "admin", "role": "Администраторы",
                                  "name": "Анна Петрова"})"));
  // A dangling or empty link reads as an empty text.
  Exec("UPDATE users SET role = 99 WHERE id = ?", {user_});
  row = GetRow(*db_, "users", std::to_string(user_), {"role"});
  ASSERT_TRUE(row.has_value());
  // The users table declares no foreign key, so the update to 99 is accepted and the reader has to
  // cope with a link that leads nowhere.
  EXPECT_EQ((*row)["role"], "");
}

TEST_F(RowTest, FilesAreListedOnlyWhenThereAreAny) {
  const std::string id = std::to_string(topic_);
  // Without matching storage rows the files key is left out altogether rather than given as an
  // empty array.
  auto plain = GetRow(*db_, "topics", id, {"id", "ticket", "text", "files"});
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_FALSE(plain->contains("files"));
  // The display text of a ticket link is the title of the ticket.
  EXPECT_EQ((*plain)["ticket"], "Не печатает");

  Exec(
      "INSERT INTO storage (tbl, col, iditem, name, size, mime, preview) VALUES "
      "('topics', 'files', ?, 'b.txt', 4, 'text/plain', 0), "
      "('topics', 'files', ?, 'a.jpg', 10, 'image/jpeg', 3), "
      "('topics', 'files', 999, 'other.txt', 1, 'text/plain', 0)",
      {topic_, topic_});
  // Files belong to a row through tbl, col and iditem together, so the one stored for item 999
  // stays out. The list follows the ids and not the names: b.txt comes before a.jpg.
  auto with = GetRow(*db_, "topics", id, {"files"});
  ASSERT_TRUE(with.has_value()) << with.error().Message();
  EXPECT_EQ((*with)["files"], Json::parse(R"([
      {"id": 1, "name": "b.txt", "size": 4, "mime": "text/plain", "preview": 0, "open": true},
      {"id": 2, "name": "a.jpg", "size": 10, "mime": "image/jpeg", "preview": 3, "open": true}])"));
}

TEST_F(RowTest, MissingRowsAndUnknownNames) {
  // The empty id, an id without a row and a piece of SQL all end as NoRows. The third would return
  // user 1 if it were pasted into the statement as a condition.
  for (const char* id : {"", "12345", "1 OR 1=1"}) {
    auto row = GetRow(*db_, "users", id, {"id", "login"});
    ASSERT_FALSE(row.has_value()) << id;
    EXPECT_TRUE(row.error().Is(ErrorKind::NoRows)) << id;
  }
  // An unknown table is an error of its own, with the name in brackets, and not a missing row.
  auto table = GetRow(*db_, "nosuch", "1", {"id"});
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().Message(), "Ошибка в запросе [nosuch]");
  // The valid id in the same list does not save the request, and the message names the field that
  // was refused.
  auto field = GetRow(*db_, "users", "1", {"id", "login FROM users --"});
  ASSERT_FALSE(field.has_value());
  EXPECT_EQ(field.error().Message(), "Ошибка в запросе [login FROM users --]");
}

TEST_F(RowTest, SingleValuesById) {
  const std::string id = std::to_string(user_);
  EXPECT_EQ(GetInt64ByID(*db_, "users", "role", id).value(), role_);
  EXPECT_EQ(GetStrByID(*db_, "users", "login", id).value(), "admin");
  // GetByID returns the columns under their names as texts, passhash included, so the caller has
  // to choose what to pass on.
  auto all = GetByID(*db_, "users", id);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("login"), "admin");
  EXPECT_EQ(all->at("passhash"), "");
  // The id and the nine other columns of users.
  EXPECT_EQ(all->size(), 10u);

  // A missing row is reported as NoRows here as well, so callers can tell it from a stored zero or
  // empty text.
  EXPECT_TRUE(GetInt64ByID(*db_, "users", "role", "777").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(GetByID(*db_, "users", "777").error().Is(ErrorKind::NoRows));
  // The argument is taken as one field name, so a list of two real columns is refused as a whole.
  EXPECT_EQ(GetStrByID(*db_, "users", "login, passhash", id).error().Message(),
            "Ошибка в запросе [login, passhash]");
  EXPECT_EQ(GetStrByID(*db_, "nosuch", "login", id).error().Message(), "Ошибка в запросе [nosuch]");
}

TEST_F(RowTest, EditLinkResolvesIdsAndDisplayTexts) {
  // Roles 2 to 7: role 6 is "Support", role 7 is named "2", role 4 is gone.
  for (const char* name : {"r2", "r3", "r4", "r5", "Support", "2"}) {
    Exec("INSERT INTO roles (name) VALUES (?)", {name});
  }
  Exec("DELETE FROM roles WHERE id = 4");
  // The field lacks the edit flag, yet EditLink creates a role further down: here that depends on
  // the no_create argument and not on the flag.
  const Field& role = *db_->TableSchema("users")->GetField("role");
  ASSERT_FALSE(role.IsEditable());
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  std::vector<const Table*> reload;
  // Returns -1 on an error, which keeps a failure apart from 0, the answer for a value that
  // matches nothing.
  auto link = [&](const char* value, bool no_create) {
    auto id = EditLink(*db_, role, value, *tx, no_create, reload);
    EXPECT_TRUE(id.has_value()) << value << ": " << id.error().Message();
    return id.value_or(-1);
  };
  // A number that is the id of an existing row is taken as that id; other values are looked up by
  // display text.
  EXPECT_EQ(link("3", true), 3);
  EXPECT_EQ(link("Support", true), 6);
  EXPECT_EQ(link("2", true), 2);  // an id wins over the display text of row 7
  EXPECT_EQ(link("4", true), 0);  // neither an id nor a name
  EXPECT_EQ(link("Nobody", true), 0);
  // One seeded role plus six minus the deleted one. The lookups with no_create set have added
  // nothing.
  EXPECT_EQ(Count("roles"), 6);
  // With no_create off, the unmatched text becomes a new role. Ids up to 7 have been used, so it
  // gets 8.
  EXPECT_EQ(link("Nobody", false), 8);
  EXPECT_EQ(link("Nobody", true), 8);  // found in the transaction that made it
  EXPECT_TRUE(reload.empty());         // roles is not a memory table
  ASSERT_TRUE(tx->Commit().has_value());
  // The new role is stored with the given text as its name once the transaction is committed.
  EXPECT_EQ(Text("SELECT name FROM roles WHERE id = 8"), "Nobody");
}

// Tests against kTypesSchema, which has field types and flags missing from the desk data. Nothing
// is seeded, so each test inserts its own rows and the ids start at 1.
class TypedRowTest : public RowsTest {
 protected:
  void SetUp() override { OpenDatabase(kTypesSchema); }
};

TEST_F(TypedRowTest, ValuesInTheirCardForm) {
  Exec("INSERT INTO places (name) VALUES ('Склад')");
  // places is a memory table, and plain SQL does not touch the memory copy. It is loaded again
  // here so that links to the new place find their text.
  ASSERT_TRUE(db_->InMemory(*db_->TableSchema("places")).has_value());
  Exec("INSERT INTO groups (name, place) VALUES ('Alpha', 1)");
  Exec("INSERT INTO tags (code) VALUES ('T1')");
  // The first item has a value in every column listed; the second has zeros, empty texts and a
  // date that is too short.
  Exec(
      "INSERT INTO items (name, qty, note, seen, grp, place, tag, active, weight, price, day, "
      "kind, bits) VALUES ('apple', 7, 'n', 1700000000, 1, 1, 1, 1, 1.5, 1234567, '20240315', "
      "2, 3), ('pear', 0, '', 0, 0, 0, 0, 0, 3, 5, '2024', 0, 0)");
  const std::vector<std::string> names = {"id",    "name",  "qty",  "note",   "seen",
                                          "grp",   "place", "tag",  "active", "weight",
                                          "price", "day",   "kind", "bits",   "files"};
  auto apple = GetRow(*db_, "items", "1", names);
  ASSERT_TRUE(apple.has_value()) << apple.error().Message();
  // Comparing the dumps checks the order of the keys and the form of the numbers too. grp joins
  // both linked fields of its group, tag stays an id because tags has no linked field, 1234567
  // with two decimals becomes "12345.67", and "20240315" becomes "15.03.2024".
  EXPECT_EQ(apple->dump(), Json::parse(R"({"id": 1, "name": "apple", "qty": 7, "note": "n",
      "seen": 1700000000, "grp": "Alpha / Склад", "place": "Склад", "tag": 1, "active": 1,
      "weight": 1.5, "price": "12345.67", "day": "15.03.2024", "kind": 2, "bits": 3})")
                               .dump());
  auto pear = GetRow(*db_, "items", "2", names);
  ASSERT_TRUE(pear.has_value());
  // The amount 5 is padded to "0.05", the incomplete date passes through unchanged, and weight
  // must print as 3 and not 3.0. Empty links give an empty text, except tag, which gives 0.
  EXPECT_EQ(pear->dump(), Json::parse(R"({"id": 2, "name": "pear", "qty": 0, "note": "",
      "seen": 0, "grp": "", "place": "", "tag": 0, "active": 0, "weight": 3, "price": "0.05",
      "day": "2024", "kind": 0, "bits": 0})")
                              .dump());
}

TEST_F(TypedRowTest, EditLinkCreatesRowsAndNamesMemoryTablesToReload) {
  const Table& items = *db_->TableSchema("items");
  std::vector<const Table*> reload;
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  auto place = EditLink(*db_, *items.GetField("place"), "Склад", *tx, false, reload);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(*place, 1);
  // EditLink adds the linked memory table to reload, since its copy lacks the row just made.
  // Loading it again is left to the caller.
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_EQ(reload[0]->Name, "places");
  // A text can be matched or stored only through a linked field, and tags has none, so the call
  // fails and names that table.
  auto tag = EditLink(*db_, *items.GetField("tag"), "T9", *tx, false, reload);
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().Message(), "undefined linked in tags");
}

}  // namespace
}  // namespace velmora::db::testing
