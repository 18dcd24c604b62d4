// Schema loading: the built-in schema, derived lists, flag readers and loading errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/resources.h"
#include "db/base.h"

namespace velmora::db {
namespace {

// Loads the built-in schema on first use and shares it between the tests, which only read it. A
// loading error is reported once with its message, and an empty Base is returned in its place, so
// value() is never called on a failed result.
const Base& Builtin() {
  static const Base base = [] {
    auto loaded = LoadBase(core::Embedded("schema.yaml").value());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().Message();
    return loaded.value_or(Base{});
  }();
  return base;
}

// Keeps the order of the schema, so the comparisons below check the order of the columns as well
// as their names.
std::vector<std::string> Names(const Table& t) {
  std::vector<std::string> names;
  for (const Field& f : t.Fields) names.push_back(f.Name);
  return names;
}

TEST(Schema, BuiltinTablesInOrder) {
  const Base& base = Builtin();
  EXPECT_EQ(base.Version, 12);
  EXPECT_EQ(base.Name, "velmora");
  EXPECT_EQ(base.Desc, "База данных");
  std::vector<std::string> tables;
  for (const Table& t : base.Tables) tables.push_back(t.Name);
  EXPECT_EQ(tables,
            (std::vector<std::string>{"forms", "bots", "tickets", "topics", "colors", "settings",
                                      "roles", "users", "storage", "delstorage"}));
  EXPECT_EQ(Names(*base.Schema("tickets")),
            (std::vector<std::string>{"id", "title", "state", "last", "username", "email", "chatid",
                                      "source", "rand", "botid", "userid", "lockid"}));
  EXPECT_EQ(Names(*base.Schema("storage")),
            (std::vector<std::string>{"id", "tbl", "col", "iditem", "name", "size", "comment",
                                      "unit", "offset", "modtime", "mime", "preview", "params"}));
  // An unknown table gives a null pointer, and so does an unknown field further down. Code that
  // looks up a name it is not sure of must test the result first.
  EXPECT_EQ(base.Schema("nothing"), nullptr);
  EXPECT_EQ(base.Schema("users")->Title, "Таблица пользователей");
  EXPECT_EQ(base.Schema("users")->GetField("role")->Title, "Группа");
  EXPECT_EQ(base.Schema("users")->GetField("nothing"), nullptr);
}

TEST(Schema, FieldTypesSizesAndPositions) {
  const Base& base = Builtin();
  const Table& topics = *base.Schema("topics");
  EXPECT_EQ(topics.GetField("ticket")->ColType, TypeLink);
  EXPECT_EQ(topics.GetField("ticket")->Link, "tickets");
  EXPECT_EQ(topics.GetField("time")->ColType, TypeUTime);
  EXPECT_EQ(topics.GetField("text")->ColType, TypeText);
  EXPECT_EQ(topics.GetField("files")->ColType, TypeFile);
  // The meaning of Size depends on the column type: it is set to 5 for this file column and to 16
  // for the character column "rand" below.
  EXPECT_EQ(topics.GetField("files")->Size, 5);
  EXPECT_EQ(topics.GetField("userid")->Pos, 4u);
  EXPECT_EQ(base.Schema("tickets")->GetField("rand")->Size, 16);
  EXPECT_TRUE(base.Schema("tickets")->GetField("rand")->IsChar());
  EXPECT_TRUE(base.Schema("tickets")->GetField("last")->IsNow());
  EXPECT_TRUE(base.Schema("roles")->GetField("name")->IsFilter());
  EXPECT_TRUE(base.Schema("roles")->GetField("name")->IsReq());
  EXPECT_TRUE(base.Schema("colors")->IsMemory);
  EXPECT_TRUE(base.Schema("settings")->IsMemory);
  EXPECT_FALSE(base.Schema("users")->IsMemory);
}

// Hidden includes no-grid, but not the other way round. The user columns answer true to both
// readers, while those of tickets are kept out of the grid without being hidden.
TEST(Schema, HiddenAndNoGridFields) {
  const Table& users = *Builtin().Schema("users");
  const Table& tickets = *Builtin().Schema("tickets");
  for (const char* name : {"branch", "chatid", "passhash"}) {
    EXPECT_TRUE(users.GetField(name)->IsHidden()) << name;
    EXPECT_TRUE(users.GetField(name)->IsNoGrid()) << name;
  }
  for (const char* name : {"chatid", "rand", "botid", "lockid"}) {
    EXPECT_FALSE(tickets.GetField(name)->IsHidden()) << name;
    EXPECT_TRUE(tickets.GetField(name)->IsNoGrid()) << name;
  }
  EXPECT_FALSE(tickets.GetField("title")->IsNoGrid());
}

// A field with neither a title of its own nor a lang entry gets an empty title. Its name is not
// used as a substitute, and a description, as for "value", does not fill the gap either.
TEST(Schema, TitlesLeftOutStayEmptyWithoutLangEntry) {
  const Base& base = Builtin();
  for (const char* table : {"settings", "storage", "delstorage"}) {
    for (const Field& f : base.Schema(table)->Fields) {
      EXPECT_EQ(f.Title, "") << table << "." << f.Name;
    }
  }
  EXPECT_EQ(base.Schema("settings")->GetField("value")->Desc, "Значение");
}

// Linked names columns of the table itself. Joined is the reverse direction: it lists, as
// "table,field", the link columns that point at this table. One table can appear twice, as tickets
// does for users through lockid and userid.
TEST(Schema, LinkedAndJoined) {
  const Base& base = Builtin();
  EXPECT_EQ(base.Schema("colors")->Linked, (std::vector<std::string>{"light", "dark"}));
  EXPECT_EQ(base.Schema("users")->Linked, (std::vector<std::string>{"name"}));
  EXPECT_TRUE(base.Schema("forms")->Linked.empty());
  // A copy is sorted, so the test does not depend on the order in which the entries were
  // collected.
  auto joined = base.Schema("users")->Joined;
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined,
            (std::vector<std::string>{"tickets,lockid", "tickets,userid", "topics,userid"}));
  EXPECT_EQ(base.Schema("tickets")->Joined, (std::vector<std::string>{"topics,ticket"}));
  EXPECT_EQ(base.Schema("roles")->Joined, (std::vector<std::string>{"users,role"}));
  EXPECT_TRUE(base.Schema("forms")->Joined.empty());
}

// The words are matched exactly: "STR" in capitals is unknown, just like a word that does not
// exist.
TEST(Schema, ColTypeOfEveryWord) {
  const std::vector<std::pair<std::string, ColumnType>> cases = {
      {"str", TypeStr},     {"int", TypeInt},     {"text", TypeText},   {"file", TypeFile},
      {"utime", TypeUTime}, {"link", TypeLink},   {"bool", TypeBool},   {"num", TypeNum},
      {"money", TypeMoney}, {"date", TypeDate},   {"combo", TypeCombo}, {"check", TypeCheck},
      {"image", TypeImage}, {"STR", TypeUnknown}, {"", TypeUnknown},    {"float", TypeUnknown}};
  for (const auto& [word, type] : cases) EXPECT_EQ(ColTypeOf(word), type) << word;
  // Pins the number behind the name, which would shift if a type were inserted earlier in the
  // list.
  EXPECT_EQ(TypeImage, 13);
}

// A small schema that brings together what the built-in one does not show: unknown flags and
// types, default sizes, combo lists and a table that links to itself.
TEST(Schema, FlagsAndDerivedValuesOfACustomSchema) {
  auto base = LoadBase(R"(
version: 3
combos:
  - name: colors
    list: [{id: 1, title: red}, {id: 2, title: green}]
lang:
  things: Вещи
  qty: Количество
tables:
  - name: things
    flags: memory other
    fields:
      - {name: id, type: int}
      - {name: qty, type: num}
      - {name: pic, type: image}
      - {name: docs, type: file, size: 3}
      - {name: paint, type: combo, link: colors}
      - {name: marks, type: check, link: colors, flags: "filter  bogus hidden"}
      - {name: ok, type: bool, flags: checked}
      - {name: owner, type: link, link: things, flags: edit combo nogrid}
      - {name: odd, type: weird, title: Своё}
)");
  ASSERT_TRUE(base.has_value()) << base.error().Message();
  const Table& t = *base->Schema("things");
  // The flag is found although the unknown word "other" stands next to it.
  EXPECT_TRUE(t.IsMemory);
  // The table has no title, so its name is looked up under lang. The same lookup titles the field
  // "qty", while "odd" brings its own title.
  EXPECT_EQ(t.Title, "Вещи");
  EXPECT_EQ(t.GetField("qty")->Title, "Количество");
  EXPECT_EQ(t.GetField("odd")->Title, "Своё");
  // An unknown type word does not stop the loading. The column is kept and marked as unknown.
  EXPECT_EQ(t.GetField("odd")->ColType, TypeUnknown);
  // An image column without a size gets 1, whereas the file column below keeps the 3 that was
  // given.
  EXPECT_EQ(t.GetField("pic")->Size, 1);
  EXPECT_EQ(t.GetField("docs")->Size, 3);
  // Both the combo and the check column receive the items of the list their link names, in the
  // order of the schema.
  const std::vector<ComboItem> colors{{1, "red"}, {2, "green"}};
  EXPECT_EQ(t.GetField("paint")->List, colors);
  EXPECT_EQ(t.GetField("marks")->List, colors);
  // The flags are "filter  bogus hidden": neither the double space nor the unknown word keeps the
  // third flag from being read.
  EXPECT_TRUE(t.GetField("marks")->IsFilter());
  EXPECT_TRUE(t.GetField("marks")->IsHidden());
  // "nogrid" is not among the flags of this column. It follows from "hidden".
  EXPECT_TRUE(t.GetField("marks")->IsNoGrid());
  EXPECT_TRUE(t.GetField("ok")->IsChecked());
  const Field& owner = *t.GetField("owner");
  EXPECT_TRUE(owner.IsEditable());
  // Here combo is a flag on a link column, which is separate from the column type of the same
  // name.
  EXPECT_TRUE(owner.IsCombo());
  EXPECT_TRUE(owner.IsNoGrid());
  EXPECT_FALSE(owner.IsHidden());
  EXPECT_FALSE(owner.IsLinked() || owner.IsReq() || owner.IsNow() || owner.IsFilter());
  // The link points at its own table, so the table is listed as joined to itself.
  EXPECT_EQ(t.Joined, (std::vector<std::string>{"things,owner"}));
  EXPECT_EQ(base->GetCombo("colors")->List.size(), 2u);
}

// Both tables stay in the list, but a lookup by name finds the later one. Code that walks Tables
// therefore still meets the first.
TEST(Schema, LaterTableOfTheSameNameWins) {
  auto base = LoadBase(R"(
tables:
  - {name: a, title: first, fields: [{name: id, type: int}]}
  - {name: a, title: second, fields: [{name: id, type: int}]}
)");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->Schema("a")->Title, "second");
  EXPECT_EQ(base->Tables.size(), 2u);
}

TEST(Schema, LoadingErrors) {
  struct Case {
    const char* yaml;
    std::string message;  // empty: any message
  };
  // The link of a combo or check column is looked up among the combos, that of a link column among
  // the tables. The remaining cases are broken YAML or values of the wrong shape, such as a word
  // where a number belongs, and their text is left open.
  const std::vector<Case> cases = {
      {"tables:\n  - name: a\n    fields:\n      - {name: c, type: combo, link: nope}\n",
       "unknown combo link nope"},
      {"tables:\n  - name: a\n    fields:\n      - {name: c, type: check, link: nope}\n",
       "unknown combo link nope"},
      {"tables:\n  - name: a\n    fields:\n      - {name: l, type: link, link: ghost}\n",
       "unknown link table to ghost"},
      {"tables: [unclosed", ""},
      {"version: twelve", ""},
      {"- just\n- a list\n", ""},
      {"tables: {name: a}", ""},
      {"tables:\n  - name: a\n    fields:\n      - {name: s, type: str, size: big}\n", ""},
  };
  for (const Case& c : cases) {
    auto base = LoadBase(c.yaml);
    // Must stop the test on success, because error() may be read only from a failed result.
    ASSERT_FALSE(base.has_value()) << c.yaml;
    if (!c.message.empty()) {
      EXPECT_EQ(base.error().Message(), c.message);
    }
  }
  // A combo field without a link, or a link field without a target, is not an error.
  EXPECT_TRUE(LoadBase("tables:\n  - name: a\n    fields:\n      - {name: c, type: combo}\n"
                       "      - {name: l, type: link}\n")
                  .has_value());
}

TEST(Schema, ComboItemJson) {
  nlohmann::ordered_json j = ComboItem{7, "seven"};
  // ordered_json writes keys in the order they were added, so this comparison also fixes that id
  // comes before title.
  EXPECT_EQ(j.dump(), R"({"id":7,"title":"seven"})");
  EXPECT_EQ(j.get<ComboItem>(), (ComboItem{7, "seven"}));
}

TEST(Schema, ProcessWideSchema) {
  // InitBase has to succeed before GetBase is used, so a failure ends the test here.
  ASSERT_TRUE(InitBase().has_value());
  EXPECT_EQ(GetBase().Version, 12);
  EXPECT_NE(GetBase().Schema("tickets"), nullptr);
}

}  // namespace
}  // namespace velmora::db
