// The grid and card description: which columns a grid offers and which controls a card holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/base.h"

namespace velmora::db {

//! A named column set of a grid.
struct GridItem {
  //! Set id (JSON "id").
  std::int64_t ID = 0;
  //! Set title (JSON "title").
  std::string Title;
  //! Field names in display order (JSON "columns").
  std::vector<std::string> Columns;
  //! Equal when every field is equal.
  bool operator==(const GridItem&) const = default;
};

//! The column sets of one table.
struct Grid {
  //! Table name.
  std::string Table;
  //! Field names always shown first in every column set.
  std::vector<std::string> Fix;
  //! The column sets.
  std::vector<GridItem> List;
  //! Equal when every field is equal.
  bool operator==(const Grid&) const = default;
};

//! JSON object {"id", "title", "columns"}.
void to_json(nlohmann::ordered_json& j, const GridItem& g);
//! The same for plain json.
void to_json(nlohmann::json& j, const GridItem& g);
//! Reads "id", "title", "columns"; missing keys keep their defaults, wrong types throw.
void from_json(const nlohmann::ordered_json& j, GridItem& g);
//! The same for plain json.
void from_json(const nlohmann::json& j, GridItem& g);
//! JSON object {"table", "fix", "list"}.
void to_json(nlohmann::ordered_json& j, const Grid& g);
//! The same for plain json.
void to_json(nlohmann::json& j, const Grid& g);
//! Reads "table", "fix", "list"; missing keys keep their defaults, wrong types throw.
void from_json(const nlohmann::ordered_json& j, Grid& g);
//! The same for plain json.
void from_json(const nlohmann::json& j, Grid& g);

//! One control of a card.
struct Ctrl {
  //! Control kind: input, text, file, link, combo, check, money, date, checks, image, head...
  std::string Type;
  //! Label; a language key is translated when the card is sent.
  std::string Title;
  //! Field of the card's table that the control edits.
  std::string Field;
  //! Width in the client's character units.
  std::int64_t Width = 0;
  //! Field size, or the number of lines of a text control.
  std::int64_t Size = 0;
  //! Placed on the line of the previous control.
  bool Inline = false;
  //! Must be filled.
  bool Req = false;
  //! Edits no field of the table.
  bool Virtual = false;
  //! Target table of a link control.
  std::string Link;
  //! Value of a new record.
  std::string Default;
  //! A link control may create the linked row from its text.
  bool LinkEdit = false;
  //! Client-side condition, passed through.
  std::string If;
  //! Client-side negative condition, passed through.
  std::string IfNot;
  //! Items of a drop-down or check list.
  std::vector<ComboItem> List;
  //! Nested controls.
  std::vector<Ctrl> Ctrls;
  //! Equal when every field is equal.
  bool operator==(const Ctrl&) const = default;
};
//! JSON object in field order; "type", "title", "field", "width" always, the others left out
//! when empty.
void to_json(nlohmann::ordered_json& j, const Ctrl& c);
//! The same for plain json.
void to_json(nlohmann::json& j, const Ctrl& c);

//! A card: the controls that edit one row of a table.
struct Card {
  //! Card name; the table name when left out.
  std::string Name;
  //! Card title.
  std::string Title;
  //! Table the card edits.
  std::string Table;
  //! Controls in order.
  std::vector<Ctrl> Ctrls;
};

//! The whole grid and card description.
class Gui {
 public:
  //! Description version.
  std::int64_t Version = 0;
  //! Descriptive name.
  std::string Name;
  //! Descriptive text.
  std::string Desc;
  //! Cards in file order.
  std::vector<Card> Cards;
  //! Grids in file order.
  std::vector<Grid> Grids;

  //! The card of that name (the last of that name), or nullptr.
  const Card* GetCard(std::string_view name) const;
  //! The grid of that table (the last for that table), or nullptr.
  const Grid* GetGrid(std::string_view table) const;

 private:
  friend Result<Gui> LoadGui(std::string_view yaml, const Base& base);
  std::unordered_map<std::string, std::size_t, detail::NameHash, std::equal_to<>> cards_;
  std::unordered_map<std::string, std::size_t, detail::NameHash, std::equal_to<>> grids_;
};

//! Parses a description and checks it against the schema, filling control defaults.
//! Fails on invalid YAML, "undefined table %s in gui cards yaml %s",
//! "undefined table %s in gui grids yaml" and "unknown field %s in table %s".
Result<Gui> LoadGui(std::string_view yaml, const Base& base);
//! Fills the defaults of the controls (and their nested controls) from the table's fields;
//! fails with "unknown field %s in table %s".
Status Ctrls(const Table& table, std::vector<Ctrl>& ctrls);

//! Loads the built-in description (the embedded "gui.yaml") against the process-wide schema.
//! Called once at start-up, after InitBase.
Status InitGui();
//! The process-wide description; empty until InitGui succeeded.
const Gui& GetGui();

}  // namespace velmora::db

namespace YAML {
//! YAML form of a column set: id, title, columns.
template <>
struct convert<velmora::db::GridItem> {
  static Node encode(const velmora::db::GridItem& g);
  static bool decode(const Node& node, velmora::db::GridItem& g);
};
//! YAML form of a grid: table, fix, list.
template <>
struct convert<velmora::db::Grid> {
  static Node encode(const velmora::db::Grid& g);
  static bool decode(const Node& node, velmora::db::Grid& g);
};
}  // namespace YAML
