// The grid and card description: built-in cards with their defaults, width rules, errors, and
// the JSON and YAML forms of grids and filters.
#include <gtest/gtest.h>

#include "core/resources.h"
#include "db/filter.h"
#include "db/gui.h"

namespace velmora::db {
namespace {

// Type, title and width stay unset, leaving them for Ctrls to fill from the schema.
Ctrl ForField(std::string field) {
  Ctrl c;
  c.Field = std::move(field);
  return c;
}

Ctrl OfType(std::string type) {
  Ctrl c;
  c.Type = std::move(type);
  return c;
}

// Parsed on the first call and kept for the whole run, so references to its tables stay valid in
// the tests that hold them.
const Base& Builtin() {
  static const Base base = LoadBase(core::Embedded("schema.yaml").value()).value();
  return base;
}

// A loading failure is recorded and an empty description returned, so callers go on to fail their
// own lookups with null checks.
Gui BuiltinGui() {
  auto gui = LoadGui(core::Embedded("gui.yaml").value(), Builtin());
  EXPECT_TRUE(gui.has_value()) << gui.error().Message();
  return gui.value_or(Gui{});
}

// One row of the expected defaults: field, type, title, width, size, inline, req, virtual, link.
struct Expect {
  std::string field, type, title;
  std::int64_t width, size;
  bool inl, req, virt;
  std::string link;
};

// Controls are compared by position, so their order in the card counts. A fatal assertion in here
// leaves this helper but not the calling test, and the remaining cards are still checked.
void CheckCard(const Gui& gui, const std::string& name, const std::string& table,
               const std::string& title, const std::vector<Expect>& rows) {
  const Card* card = gui.GetCard(name);
  ASSERT_NE(card, nullptr) << name;
  EXPECT_EQ(card->Table, table);
  EXPECT_EQ(card->Title, title);
  // Must stop on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(card->Ctrls.size(), rows.size()) << name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Ctrl& c = card->Ctrls[i];
    const Expect& e = rows[i];
    // The title is part of the trace because a heading has no field name to identify it.
    SCOPED_TRACE(name + "." + e.field + "/" + e.title);
    EXPECT_EQ(c.Field, e.field);
    EXPECT_EQ(c.Type, e.type);
    EXPECT_EQ(c.Title, e.title);
    EXPECT_EQ(c.Width, e.width);
    EXPECT_EQ(c.Size, e.size);
    EXPECT_EQ(c.Inline, e.inl);
    EXPECT_EQ(c.Req, e.req);
    EXPECT_EQ(c.Virtual, e.virt);
    EXPECT_EQ(c.Link, e.link);
    EXPECT_FALSE(c.LinkEdit);
  }
}

TEST(Gui, BuiltinCardsWithDefaults) {
  Gui gui = BuiltinGui();
  // The name of size 32 has the default width 25. The title's 50 exceeds the 30 at which default
  // widths for string fields level off, so it comes from the card description.
  CheckCard(gui, "forms", "forms", "Форма",
            {{"name", "input", "Имя формы", 25, 32, true, true, false, ""},
             {"title", "input", "Заголовок", 50, 128, true, false, false, ""},
             {"note", "text", "Приветствие", 40, 5, false, false, false, ""}});
  CheckCard(gui, "tickettitle", "tickets", "Изменение заголовка",
            {{"title", "input", "Заголовок", 30, 128, false, false, false, ""}});
  // The heading has no field, so no defaults are derived for it and its width and size stay 0.
  CheckCard(gui, "roles", "roles", "Карточка группы",
            {{"name", "input", "Наименование", 30, 128, false, true, false, ""},
             {"", "head", "accessrights", 0, 0, false, false, false, ""}});
  CheckCard(gui, "users", "users", "Карточка пользователя",
            {{"login", "input", "Логин", 30, 64, true, true, false, ""},
             {"password", "input", "Пароль", 13, 0, true, false, true, ""},
             {"role", "link", "Группа", 25, 0, false, true, false, "roles"},
             {"name", "input", "Имя Фамилия", 30, 255, false, false, false, ""},
             {"email", "input", "E-mail", 30, 64, true, false, false, ""},
             {"phone", "input", "Телефон", 25, 32, true, false, false, ""},
             {"telegram", "input", "Telegram", 30, 64, true, false, false, ""}});
  EXPECT_EQ(gui.Cards.size(), 4u);
  // Cards are found by their own name, not by table: tickettitle belongs to the tickets table, yet
  // no card is called tickets.
  EXPECT_EQ(gui.GetCard("tickets"), nullptr);
}

TEST(Gui, BuiltinUsersGrid) {
  Gui gui = BuiltinGui();
  ASSERT_EQ(gui.Grids.size(), 1u);
  const Grid* grid = gui.GetGrid("users");
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->Fix.empty());
  ASSERT_EQ(grid->List.size(), 1u);
  EXPECT_EQ(grid->List[0],
            (GridItem{1, "По умолчанию", {"login", "role", "name", "email", "phone", "telegram"}}));
  // An unknown grid gives a null pointer, as an unknown card does.
  EXPECT_EQ(gui.GetGrid("tickets"), nullptr);
}

TEST(Gui, DefaultsByFieldType) {
  // A small schema with one field for each default to be derived. The string sizes lie on both
  // sides of the point where the width stops growing.
  auto base = LoadBase(R"(
combos:
  - {name: c, list: [{id: 1, title: one}]}
tables:
  - name: t
    fields:
      - {name: id, type: int}
      - {name: s6, type: str, size: 6}
      - {name: s10, type: str, size: 10}
      - {name: s32, type: str, size: 32}
      - {name: s37, type: str, size: 37}
      - {name: s38, type: str, size: 38}
      - {name: s64, type: str, size: 64}
      - {name: txt, type: text}
      - {name: docs, type: file, size: 4}
      - {name: pick, type: link, link: t, flags: combo, title: Выбор}
      - {name: ref, type: link, link: t, flags: edit}
      - {name: yes, type: bool}
      - {name: sum, type: money, size: 2}
      - {name: day, type: date}
      - {name: one, type: combo, link: c}
      - {name: many, type: check, link: c}
      - {name: pic, type: image}
      - {name: when, type: utime}
      - {name: n, type: num}
      - {name: odd, type: strange}
)");
  ASSERT_TRUE(base.has_value()) << base.error().Message();
  // Refers into base, which has to outlive it.
  const Table& t = *base->Schema("t");
  struct Case {
    std::string field, type;
    std::int64_t width, size;
  };
  // String widths fit four fifths of the size, rounded down and capped at 30: 6 gives 4, 32 gives
  // 25, 37 gives 29, 38 and 64 give 30. A money field's size is not carried over, while an image
  // gets size 1 without declaring one. An unknown field type falls back to an input of width 8.
  const std::vector<Case> cases = {
      {"id", "input", 8, 0},     {"s6", "input", 4, 6},    {"s10", "input", 8, 10},
      {"s32", "input", 25, 32},  {"s37", "input", 29, 37}, {"s38", "input", 30, 38},
      {"s64", "input", 30, 64},  {"txt", "text", 8, 0},    {"docs", "file", 25, 4},
      {"pick", "combo", 25, 0},  {"ref", "link", 25, 0},   {"yes", "check", 13, 0},
      {"sum", "money", 13, 0},   {"day", "date", 13, 0},   {"one", "combo", 25, 0},
      {"many", "checks", 25, 0}, {"pic", "image", 25, 1},  {"when", "input", 8, 0},
      {"n", "input", 8, 0},      {"odd", "input", 8, 0},
  };
  std::vector<Ctrl> ctrls;
  for (const Case& c : cases) ctrls.push_back(ForField(c.field));
  // Fills the controls in place and keeps their order, so cases and ctrls share an index below.
  ASSERT_TRUE(Ctrls(t, ctrls).has_value());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].field);
    EXPECT_EQ(ctrls[i].Type, cases[i].type);
    EXPECT_EQ(ctrls[i].Width, cases[i].width);
    EXPECT_EQ(ctrls[i].Size, cases[i].size);
  }
  // Looks a control up by field name. A missing one throws, which fails the test instead of
  // returning a dangling reference.
  const auto& by = [&](std::string_view name) -> const Ctrl& {
    for (const Ctrl& c : ctrls)
      if (c.Field == name) return c;
    throw std::runtime_error("missing");
  };
  EXPECT_EQ(by("pick").Title, "Выбор");
  // The combo flag turned this link into a combo control, and such a control carries no link
  // target. The ref field stays a link and keeps its table.
  EXPECT_EQ(by("pick").Link, "");
  EXPECT_FALSE(by("pick").LinkEdit);
  EXPECT_EQ(by("ref").Link, "t");
  EXPECT_TRUE(by("ref").LinkEdit);
  // The choices come from the combo list that the field's link names; single and multiple choice
  // share the same list.
  EXPECT_EQ(by("one").List, (std::vector<ComboItem>{{1, "one"}}));
  EXPECT_EQ(by("many").List, (std::vector<ComboItem>{{1, "one"}}));

  // An explicit type keeps its kind and gets width 8; an explicit width stays.
  std::vector<Ctrl> given{OfType("text"), ForField("s64")};
  // The field declares size 64, which would give an input of width 30. As an explicit text control
  // it gets width 8 and size 0 instead.
  given[0].Field = "s64";
  given[1].Width = 99;
  ASSERT_TRUE(Ctrls(t, given).has_value());
  EXPECT_EQ(given[0].Type, "text");
  EXPECT_EQ(given[0].Width, 8);
  EXPECT_EQ(given[0].Size, 0);
  EXPECT_EQ(given[1].Width, 99);
}

TEST(Gui, NestedControlsAndSkips) {
  // Refers into the shared schema, which lives until the program ends.
  const Table& users = *Builtin().Schema("users");
  std::vector<Ctrl> ctrls{OfType("group"), ForField("nosuch")};
  // The group names no field itself, but its children are still resolved against the same table.
  ctrls[0].Ctrls = {ForField("login"), ForField("email")};
  // Being virtual excuses a control from naming a real field; without the flag, nosuch would fail
  // like ghost below. Its type stays empty because there is no field to derive it from.
  ctrls[1].Virtual = true;
  ASSERT_TRUE(Ctrls(users, ctrls).has_value());
  EXPECT_EQ(ctrls[0].Width, 0);  // a control without a field is left alone
  EXPECT_EQ(ctrls[0].Ctrls[0].Title, "Логин");
  EXPECT_TRUE(ctrls[0].Ctrls[0].Req);
  EXPECT_EQ(ctrls[0].Ctrls[1].Width, 30);
  EXPECT_EQ(ctrls[1].Type, "");

  // The outer control has neither type nor field, so the error can come only from the nested one
  // and has to travel up through it.
  std::vector<Ctrl> bad{Ctrl{}};
  bad[0].Ctrls = {ForField("ghost")};
  auto failed = Ctrls(users, bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "unknown field ghost in table users");
}

TEST(Gui, LoadingErrorsAndNames) {
  // An empty message means that just the failure is checked, not its wording. The second case ends
  // in a space because the card has no name to print there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cards:\n  - {name: x, table: ghost}\n", "undefined table ghost in gui cards yaml x"},
      {"cards:\n  - {table: ghost}\n", "undefined table ghost in gui cards yaml "},
      {"grids:\n  - {table: ghost}\n", "undefined table ghost in gui grids yaml"},
      {"cards:\n  - {table: users, ctrls: [{field: ghost}]}\n",
       "unknown field ghost in table users"},
      {"cards: [", ""},
      {"cards:\n  - {table: users, ctrls: [{field: login, width: wide}]}\n", ""},
  };
  for (const auto& [yaml, message] : cases) {
    auto gui = LoadGui(yaml, Builtin());
    ASSERT_FALSE(gui.has_value()) << yaml;
    if (!message.empty()) {
      EXPECT_EQ(gui.error().Message(), message);
    }
  }
  // A card without a name takes its table's name. The first card thus becomes forms as well and
  // clashes with the second, and the later one is found.
  auto gui = LoadGui(R"(
cards:
  - {table: forms, title: first}
  - {name: forms, table: forms, title: second}
  - {table: users}
)",
                     Builtin());
  ASSERT_TRUE(gui.has_value());
  EXPECT_EQ(gui->GetCard("forms")->Title, "second");
  EXPECT_EQ(gui->GetCard("users")->Name, "users");
}

TEST(Gui, CtrlJsonLeavesOutEmptyKeys) {
  Ctrl input = OfType("input");
  input.Title = "T";
  input.Field = "f";
  // Type, title, field and width are written even when empty or zero, as the nested heading below
  // shows; the other keys appear when they hold something.
  nlohmann::ordered_json plain = input;
  EXPECT_EQ(plain.dump(), R"({"type":"input","title":"T","field":"f","width":0})");
  // Initialised by position, so the values must follow the member order of Ctrl. Each optional
  // member is set here, so the dump shows every key and its place.
  Ctrl full{"link", "L",  "r",  25,         3,
            true,   true, true, "roles",    "1",
            true,   "a",  "b",  {{1, "x"}}, {OfType("head")}};
  nlohmann::ordered_json j = full;
  EXPECT_EQ(j.dump(),
            R"({"type":"link","title":"L","field":"r","width":25,"size":3,"inline":true,)"
            R"("req":true,"virtual":true,"link":"roles","default":"1","linkedit":true,"if":"a",)"
            R"("ifnot":"b","list":[{"id":1,"title":"x"}],)"
            R"("ctrls":[{"type":"head","title":"","field":"","width":0}]})");
}

TEST(Gui, GridJsonAndYamlRoundTrip) {
  // The second item has no columns, and the dump must show them as an empty list rather than drop
  // the key.
  Grid grid{"users", {"id"}, {{1, "A", {"id", "login"}}, {2, "B", {}}}};
  nlohmann::ordered_json j = grid;
  EXPECT_EQ(
      j.dump(),
      R"({"table":"users","fix":["id"],"list":[{"id":1,"title":"A","columns":["id","login"]},)"
      R"({"id":2,"title":"B","columns":[]}]})");
  EXPECT_EQ(j.get<Grid>(), grid);
  // Missing keys leave the defaults, whereas a value of the wrong type throws in the next check.
  EXPECT_EQ(nlohmann::json::parse(R"({"id":5})").get<GridItem>(), (GridItem{5, "", {}}));
  EXPECT_THROW(nlohmann::json::parse(R"({"id":"five"})").get<GridItem>(),
               nlohmann::json::exception);

  YAML::Node node;
  node = grid;
  // Goes through the dumped text rather than the node alone, so the written YAML has to be
  // readable too.
  EXPECT_EQ(YAML::Load(YAML::Dump(node)).as<Grid>(), grid);
  EXPECT_EQ(YAML::Load("{id: 3, title: C, columns: [a]}").as<GridItem>(),
            (GridItem{3, "C", {"a"}}));
  // A grid is a map, so a sequence is rejected instead of giving an empty grid.
  EXPECT_ANY_THROW(YAML::Load("[1, 2]").as<Grid>());
}

TEST(Filter, JsonForm) {
  // With the flag false and the raw and previous values empty, just three keys are written. The
  // comparison is stored as a number, here 6 for FilterContains and 2 for FilterLess below, so
  // renumbering the constants would change the JSON.
  FilterInfo f{"name", false, FilterContains, "adm", "", ""};
  EXPECT_EQ(nlohmann::ordered_json(f).dump(), R"({"column":"name","compare":6,"value":"adm"})");
  FilterInfo all{"last", true, FilterLess, "01.02.2024", "20240201", "1"};
  nlohmann::ordered_json j = all;
  EXPECT_EQ(j.dump(), R"({"column":"last","not":true,"compare":2,"value":"01.02.2024",)"
                      R"("raw":"20240201","prev":"1"})");
  EXPECT_EQ(j.get<FilterInfo>(), all);
  // Plain json sorts its keys, unlike ordered_json, so this shows that reading does not depend on
  // their order.
  EXPECT_EQ(nlohmann::json(all).get<FilterInfo>(), all);
  EXPECT_EQ(nlohmann::json::parse(R"({"column":"clearfilter"})").get<FilterInfo>(),
            (FilterInfo{"clearfilter", false, 0, "", "", ""}));
  // A null value reads as an empty text, the same as a missing key.
  EXPECT_EQ(nlohmann::json::parse(R"({"column":"a","value":null})").get<FilterInfo>(),
            (FilterInfo{"a", false, 0, "", "", ""}));
  // A number given as text is refused, not converted.
  EXPECT_THROW(nlohmann::json::parse(R"({"compare":"1"})").get<FilterInfo>(),
               nlohmann::json::exception);
}

TEST(Gui, ProcessWideDescription) {
  // The schema is set up first because cards and grids are resolved against its tables, the
  // dependency that LoadGui takes as a parameter.
  ASSERT_TRUE(InitBase().has_value());
  ASSERT_TRUE(InitGui().has_value());
  EXPECT_NE(GetGui().GetCard("users"), nullptr);
  EXPECT_NE(GetGui().GetGrid("users"), nullptr);
}

}  // namespace
}  // namespace velmora::db
