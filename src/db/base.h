// The parsed schema: tables, fields, indexes and combos of a workspace database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/yaml_read.h"

namespace velmora::db {

//! The kind of a field, from its type word; 0 for an unknown word.
enum ColumnType : int {
  TypeUnknown = 0,
  TypeStr = 1,
  TypeInt = 2,
  TypeText = 3,
  TypeFile = 4,
  TypeUTime = 5,
  TypeLink = 6,
  TypeBool = 7,
  TypeNum = 8,
  TypeMoney = 9,
  TypeDate = 10,
  TypeCombo = 11,
  TypeCheck = 12,
  TypeImage = 13,
};

//! The ColumnType of a type word ("str", "int", ...); TypeUnknown for any other word.
ColumnType ColTypeOf(std::string_view word);

//! One item of a drop-down or check list.
struct ComboItem {
  //! Item id (a bit value for check lists).
  std::int64_t ID = 0;
  //! Item text.
  std::string Title;
  //! Equal when id and title are equal.
  bool operator==(const ComboItem&) const = default;
};
//! JSON object {"id", "title"}.
void to_json(nlohmann::ordered_json& j, const ComboItem& c);
namespace detail {
//! Reads a list item {id, title} of a schema or card file.
ComboItem ReadComboItem(const YAML::Node& node);
}  // namespace detail
//! The same for plain json.
void to_json(nlohmann::json& j, const ComboItem& c);
//! Reads "id" and "title"; missing keys keep their defaults.
void from_json(const nlohmann::ordered_json& j, ComboItem& c);
//! The same for plain json.
void from_json(const nlohmann::json& j, ComboItem& c);

//! A named list of items that combo and check fields refer to.
struct Combo {
  //! Combo name, the Link of the fields that use it.
  std::string Name;
  //! Its items in order.
  std::vector<ComboItem> List;
};

//! An index of a table; created as <table>_<name>.
struct Index {
  //! Index name.
  std::string Name;
  //! Field names, in order.
  std::vector<std::string> Columns;
};

//! One field of a table.
class Field {
 public:
  //! Column name.
  std::string Name;
  //! Display title (from the schema, else from the lang map or the language).
  std::string Title;
  //! Type word ("str", "link", ...).
  std::string Type;
  //! Characters of a str, decimals of money, files per update of file/image (at least 1).
  std::int64_t Size = 0;
  //! Description, not shown.
  std::string Desc;
  //! Target table of a link, or combo name of a combo/check field.
  std::string Link;
  //! Flag words separated by single spaces.
  std::string Flags;
  //! Items of combo and check fields (copied from the combo named by Link).
  std::vector<ComboItem> List;

  //! The kind from Type.
  ColumnType ColType = TypeUnknown;
  //! Position of the field in its table, 0 for the first.
  std::size_t Pos = 0;

  //! Sets ColType from Type and the flag readers from Flags.
  void ParseFlags();

  //! Flag linked: part of the display text of the row.
  bool IsLinked() const { return linked_; }
  //! Flag hidden: never shown.
  bool IsHidden() const { return hidden_; }
  //! Hidden, or flag nogrid: left out of default grids.
  bool IsNoGrid() const { return hidden_ || nogrid_; }
  //! Flag combo: a link shown as a drop-down list.
  bool IsCombo() const { return combo_; }
  //! Flag req: must not be set empty.
  bool IsReq() const { return req_; }
  //! Flag checked: a new record starts with 1.
  bool IsChecked() const { return checked_; }
  //! Flag char: a str column is CHAR, not VARCHAR.
  bool IsChar() const { return char_; }
  //! Flag now: 0 or empty is stored as the current time.
  bool IsNow() const { return now_; }
  //! Flag edit: a link given as unknown text creates the target row.
  bool IsEditable() const { return edit_; }
  //! Flag filter: its filter is echoed to the client and kept in the user's state.
  bool IsFilter() const { return filter_; }
  //! True for file and image fields, which have no column.
  bool IsFile() const { return ColType == TypeFile || ColType == TypeImage; }

 private:
  bool linked_ = false;
  bool hidden_ = false;
  bool nogrid_ = false;
  bool combo_ = false;
  bool req_ = false;
  bool checked_ = false;
  bool char_ = false;
  bool now_ = false;
  bool edit_ = false;
  bool filter_ = false;
};

//! One table of the schema.
class Table {
 public:
  //! Table name.
  std::string Name;
  //! Description, not shown.
  std::string Desc;
  //! Display title.
  std::string Title;
  //! Flag words separated by single spaces ("memory").
  std::string Flags;
  //! Fields in column order.
  std::vector<Field> Fields;
  //! Indexes in creation order.
  std::vector<Index> Indexes;
  //! Comma-separated columns of the initial rows.
  std::string ValNames;
  //! SQL VALUES list of the initial rows.
  std::string Values;
  //! Flag memory: every open database keeps a copy of the rows.
  bool IsMemory = false;
  //! Names of the linked fields, in field order (the row's display text).
  std::vector<std::string> Linked;
  //! "table,field" for every link field of any table that points here.
  std::vector<std::string> Joined;

  //! The field of that name, or nullptr.
  const Field* GetField(std::string_view name) const;
  //! Rebuilds the by-name index of Fields (after Fields changed).
  void IndexFields();

 private:
  std::unordered_map<std::string, std::size_t, detail::NameHash, std::equal_to<>> by_name_;
};

//! The parsed schema shared by all workspace databases.
class Base {
 public:
  //! Schema version, kept as the setting "version" of each database.
  std::int64_t Version = 0;
  //! Descriptive name.
  std::string Name;
  //! Descriptive text.
  std::string Desc;
  //! Combos in file order.
  std::vector<Combo> Combos;
  //! Tables in file order, which is creation and upgrade order.
  std::vector<Table> Tables;
  //! Default titles by table or field name.
  std::map<std::string, std::string> Lang;

  //! The table of that name, or nullptr.
  const Table* Schema(std::string_view name) const;
  //! The combo of that name, or nullptr.
  const Combo* GetCombo(std::string_view name) const;

 private:
  friend Result<Base> LoadBase(std::string_view yaml);
  std::unordered_map<std::string, std::size_t, detail::NameHash, std::equal_to<>> tables_;
  std::unordered_map<std::string, std::size_t, detail::NameHash, std::equal_to<>> combos_;
};

//! Parses a schema text and derives titles, types, flags, combo lists, linked and joined lists.
//! Fails on invalid YAML, "unknown combo link %s" and "unknown link table to %s".
Result<Base> LoadBase(std::string_view yaml);

//! Loads the built-in schema (the embedded "schema.yaml") as the process-wide schema. Called once
//! at start-up, before any database is opened.
Status InitBase();
//! The process-wide schema; empty until InitBase succeeded.
const Base& GetBase();

}  // namespace velmora::db
