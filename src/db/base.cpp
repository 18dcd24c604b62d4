// Loading the schema text into Base: titles, types, flags, combo lists, linked and joined lists.
#include "db/base.h"

#include <array>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "core/lang.h"
#include "core/resources.h"
#include "db/yaml_read.h"

namespace velmora::db {

namespace {

// Words are matched exactly, case included. A new type needs its enum value, a line here and a
// larger array count.
constexpr std::array<std::pair<std::string_view, ColumnType>, 13> kTypeWords{{
    {"str", TypeStr},
    {"int", TypeInt},
    {"text", TypeText},
    {"file", TypeFile},
    {"utime", TypeUTime},
    {"link", TypeLink},
    {"bool", TypeBool},
    {"num", TypeNum},
    {"money", TypeMoney},
    {"date", TypeDate},
    {"combo", TypeCombo},
    {"check", TypeCheck},
    {"image", TypeImage},
}};

// Calls fn for each non-empty word, so doubled or leading spaces do no harm. For "req hidden" the
// space is at 3: fn gets "req", four characters are dropped, and "hidden" follows as the last
// word.
template <class Fn>
void ForEachWord(std::string_view flags, Fn fn) {
  while (!flags.empty()) {
    std::size_t space = flags.find(' ');
    std::string_view word = flags.substr(0, space);
    if (!word.empty()) fn(word);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
    // last word would repeat forever.
    if (space == std::string_view::npos) break;
    flags.remove_prefix(space + 1);
  }
}

// Takes over the raw values only. ColType, Pos, the flag readers and the defaults for Title and
// Size are filled in by LoadBase, once the whole text is read.
Field ReadField(const YAML::Node& node) {
  Field f;
  detail::ReadKey(node, "name", f.Name);
  detail::ReadKey(node, "title", f.Title);
  detail::ReadKey(node, "type", f.Type);
  detail::ReadKey(node, "size", f.Size);
  detail::ReadKey(node, "desc", f.Desc);
  detail::ReadKey(node, "link", f.Link);
  detail::ReadKey(node, "flags", f.Flags);
  detail::ReadList(node, "list", f.List, detail::ReadComboItem);
  return f;
}

Index ReadIndex(const YAML::Node& node) {
  Index index;
  detail::ReadKey(node, "name", index.Name);
  detail::ReadKey(node, "columns", index.Columns);
  return index;
}

Table ReadTable(const YAML::Node& node) {
  Table t;
  detail::ReadKey(node, "name", t.Name);
  detail::ReadKey(node, "desc", t.Desc);
  detail::ReadKey(node, "title", t.Title);
  detail::ReadKey(node, "flags", t.Flags);
  detail::ReadList(node, "fields", t.Fields, ReadField);
  detail::ReadList(node, "indexes", t.Indexes, ReadIndex);
  detail::ReadKey(node, "valnames", t.ValNames);
  detail::ReadKey(node, "values", t.Values);
  return t;
}

Combo ReadCombo(const YAML::Node& node) {
  Combo c;
  detail::ReadKey(node, "name", c.Name);
  detail::ReadList(node, "list", c.List, detail::ReadComboItem);
  return c;
}

// Titles left out fall back to the schema's lang map, then to the language when it has the entry.
std::string DefaultTitle(const Base& base, const std::string& name) {
  // An entry in the lang map wins even when its text is empty. With no entry in either place the
  // title stays empty, which is not an error.
  if (auto it = base.Lang.find(name); it != base.Lang.end()) return it->second;
  auto [text, found] = core::DefaultLang().Is(name);
  return found ? text : std::string();
}

// Built empty on the first call. InitBase replaces its contents without a lock, so that has to
// happen before other threads read it through GetBase.
Base& ProcessBase() {
  static Base base;
  return base;
}

// A template because json and ordered_json are separate types; the overloads below forward to it.
template <class Json>
void ComboToJson(Json& j, const ComboItem& c) {
  j = Json::object();
  j["id"] = c.ID;
  j["title"] = c.Title;
}

template <class Json>
void ComboFromJson(const Json& j, ComboItem& c) {
  // Reset first, so a missing or null key leaves 0 or an empty text and not the value c held
  // before. A value of the wrong type makes get_to throw.
  c = ComboItem{};
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) it->get_to(c.ID);
  if (auto it = j.find("title"); it != j.end() && !it->is_null()) it->get_to(c.Title);
}

}  // namespace

ColumnType ColTypeOf(std::string_view word) {
  for (const auto& [name, type] : kTypeWords) {
    if (name == word) return type;
  }
  return TypeUnknown;
}

void to_json(nlohmann::ordered_json& j, const ComboItem& c) { ComboToJson(j, c); }
void to_json(nlohmann::json& j, const ComboItem& c) { ComboToJson(j, c); }
void from_json(const nlohmann::ordered_json& j, ComboItem& c) { ComboFromJson(j, c); }
void from_json(const nlohmann::json& j, ComboItem& c) { ComboFromJson(j, c); }

void Field::ParseFlags() {
  ColType = ColTypeOf(Type);
  // Cleared first, so parsing again after Flags changed drops flags that are gone. Words not
  // listed below are ignored.
  linked_ = hidden_ = nogrid_ = combo_ = req_ = checked_ = char_ = now_ = edit_ = filter_ = false;
  ForEachWord(Flags, [this](std::string_view word) {
    if (word == "linked")
      linked_ = true;
    else if (word == "hidden")
      hidden_ = true;
    else if (word == "nogrid")
      nogrid_ = true;
    else if (word == "combo")
      combo_ = true;
    else if (word == "req")
      req_ = true;
    else if (word == "checked")
      checked_ = true;
    else if (word == "char")
      char_ = true;
    else if (word == "now")
      now_ = true;
    else if (word == "edit")
      edit_ = true;
    else if (word == "filter")
      filter_ = true;
  });
}

// The index holds positions, not pointers, so it stays right when the table is copied or moved.
// The returned pointer lasts only until Fields changes.
const Field* Table::GetField(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &Fields[it->second];
}

void Table::IndexFields() {
  by_name_.clear();
  // With a repeated name the last field wins.
  for (std::size_t i = 0; i < Fields.size(); ++i) by_name_[Fields[i].Name] = i;
}

const Table* Base::Schema(std::string_view name) const {
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &Tables[it->second];
}

const Combo* Base::GetCombo(std::string_view name) const {
  auto it = combos_.find(name);
  return it == combos_.end() ? nullptr : &Combos[it->second];
}

// Works in two passes after parsing: the first completes tables and fields and indexes tables by
// name, the second resolves links between tables. Any error returns without a Base, so callers
// don't see a half-built schema.
Result<Base> LoadBase(std::string_view yaml) {
  Base base;
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    detail::ExpectMap(root, "schema");
    detail::ReadKey(root, "version", base.Version);
    detail::ReadKey(root, "name", base.Name);
    detail::ReadKey(root, "desc", base.Desc);
    detail::ReadList(root, "combos", base.Combos, ReadCombo);
    detail::ReadList(root, "tables", base.Tables, ReadTable);
    detail::ReadKey(root, "lang", base.Lang);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  // Has to precede the table loop, where GetCombo looks names up in this index.
  for (std::size_t i = 0; i < base.Combos.size(); ++i) base.combos_[base.Combos[i].Name] = i;

  for (std::size_t ti = 0; ti < base.Tables.size(); ++ti) {
    Table& table = base.Tables[ti];
    if (table.Title.empty()) table.Title = DefaultTitle(base, table.Name);
    table.IsMemory = false;
    ForEachWord(table.Flags, [&](std::string_view word) {
      if (word == "memory") table.IsMemory = true;
    });
    for (std::size_t fi = 0; fi < table.Fields.size(); ++fi) {
      Field& field = table.Fields[fi];
      field.Pos = fi;
      if (field.Title.empty()) field.Title = DefaultTitle(base, field.Name);
      // Must run before the checks below, since IsFile, ColType and IsLinked depend on what it
      // sets.
      field.ParseFlags();
      if (field.IsFile() && field.Size == 0) field.Size = 1;
      if ((field.ColType == TypeCombo || field.ColType == TypeCheck) && !field.Link.empty()) {
        const Combo* combo = base.GetCombo(field.Link);
        if (combo == nullptr) return Failf("unknown combo link %s", field.Link);
        // Replaces items listed at the field itself; a combo or check field without a Link keeps
        // its own list.
        field.List = combo->List;
      }
      if (field.IsLinked()) table.Linked.push_back(field.Name);
    }
    table.IndexFields();
    base.tables_[table.Name] = ti;
  }

  // A separate pass because a link may point to a table further down the file, or to its own
  // table. By now tables_ knows them all.
  for (const Table& table : base.Tables) {
    for (const Field& field : table.Fields) {
      if (field.ColType != TypeLink || field.Link.empty()) continue;
      auto target = base.tables_.find(field.Link);
      if (target == base.tables_.end()) return Failf("unknown link table to %s", field.Link);
      // A field "client" of table "orders" linking to "clients" adds "orders,client" to the Joined
      // list of "clients"; two such fields add two entries. Only that inner list grows, so the
      // references held by both loops stay valid.
      base.Tables[target->second].Joined.push_back(table.Name + "," + field.Name);
    }
  }
  return base;
}

Status InitBase() {
  auto text = core::Embedded("schema.yaml");
  if (!text) return Fail("schema.yaml is not embedded");
  auto base = LoadBase(*text);
  if (!base) return std::unexpected(base.error());
  // Reached only after a full load; a failure above leaves the process-wide schema as it was.
  ProcessBase() = std::move(*base);
  return {};
}

const Base& GetBase() { return ProcessBase(); }

// Shared by the lists of fields and combos, and declared in the header so that other readers can
// use it too.
ComboItem detail::ReadComboItem(const YAML::Node& node) {
  ComboItem item;
  ReadKey(node, "id", item.ID);
  ReadKey(node, "title", item.Title);
  return item;
}

}  // namespace velmora::db
