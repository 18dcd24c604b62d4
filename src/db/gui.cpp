// The grid and card description: parsing, checking against the schema, control defaults.
#include "db/gui.h"

#include <algorithm>
#include <utility>

#include "core/json.h"
#include "core/resources.h"
#include "db/yaml_read.h"

namespace velmora::db {

namespace detail {

// Used both by ReadGridNode while loading the description and by the YAML decode at the end, so
// the two accept the same keys.
GridItem ReadGridItemNode(const YAML::Node& node) {
  GridItem item;
  detail::ReadKey(node, "id", item.ID);
  detail::ReadKey(node, "title", item.Title);
  detail::ReadKey(node, "columns", item.Columns);
  return item;
}

Grid ReadGridNode(const YAML::Node& node) {
  Grid grid;
  detail::ReadKey(node, "table", grid.Table);
  detail::ReadKey(node, "fix", grid.Fix);
  detail::ReadList(node, "list", grid.List, ReadGridItemNode);
  return grid;
}

}  // namespace detail

namespace {

template <class Json>
void GridItemToJson(Json& j, const GridItem& g) {
  j = Json::object();
  j["id"] = g.ID;
  j["title"] = g.Title;
  j["columns"] = g.Columns;
}

template <class Json>
void GridItemFromJson(const Json& j, GridItem& g) {
  g = GridItem{};
  core::ReadKey(j, "id", g.ID);
  core::ReadKey(j, "title", g.Title);
  core::ReadKey(j, "columns", g.Columns);
}

// Nested items go through GridItemToJson directly. The list starts as an explicit array because a
// default Json is null; an empty grid therefore gives "list": [].
template <class Json>
void GridToJson(Json& j, const Grid& g) {
  j = Json::object();
  j["table"] = g.Table;
  j["fix"] = g.Fix;
  Json list = Json::array();
  for (const GridItem& item : g.List) {
    Json one;
    GridItemToJson(one, item);
    list.push_back(std::move(one));
  }
  j["list"] = std::move(list);
}

template <class Json>
void GridFromJson(const Json& j, Grid& g) {
  g = Grid{};
  core::ReadKey(j, "table", g.Table);
  core::ReadKey(j, "fix", g.Fix);
  // A missing list and a null one both leave List empty. Each item is decoded by GridItemFromJson,
  // so a wrong type inside any of them throws out of the whole decode.
  if (auto it = j.find("list"); it != j.end() && !it->is_null()) {
    for (const auto& item : *it) {
      GridItem one;
      GridItemFromJson(item, one);
      g.List.push_back(std::move(one));
    }
  }
}

// Calls itself for nested controls, so the output is as deep as the card. Optional members appear
// only when set, and a reader must take an absent flag as false and an absent size as 0.
template <class Json>
void CtrlToJson(Json& j, const Ctrl& c) {
  j = Json::object();
  j["type"] = c.Type;
  j["title"] = c.Title;
  j["field"] = c.Field;
  j["width"] = c.Width;
  if (c.Size != 0) j["size"] = c.Size;
  if (c.Inline) j["inline"] = true;
  if (c.Req) j["req"] = true;
  if (c.Virtual) j["virtual"] = true;
  if (!c.Link.empty()) j["link"] = c.Link;
  if (!c.Default.empty()) j["default"] = c.Default;
  if (c.LinkEdit) j["linkedit"] = true;
  if (!c.If.empty()) j["if"] = c.If;
  if (!c.IfNot.empty()) j["ifnot"] = c.IfNot;
  if (!c.List.empty()) j["list"] = c.List;
  if (!c.Ctrls.empty()) {
    Json nested = Json::array();
    for (const Ctrl& child : c.Ctrls) {
      Json one;
      CtrlToJson(one, child);
      nested.push_back(std::move(one));
    }
    j["ctrls"] = std::move(nested);
  }
}

// Passes itself to ReadList for "ctrls", which allows nesting to any depth. It only copies what
// the YAML says; type, width and other gaps are filled later by Ctrls, which needs the table.
Ctrl ReadCtrl(const YAML::Node& node) {
  Ctrl c;
  detail::ReadKey(node, "type", c.Type);
  detail::ReadKey(node, "title", c.Title);
  detail::ReadKey(node, "field", c.Field);
  detail::ReadKey(node, "width", c.Width);
  detail::ReadKey(node, "size", c.Size);
  detail::ReadKey(node, "inline", c.Inline);
  detail::ReadKey(node, "req", c.Req);
  detail::ReadKey(node, "virtual", c.Virtual);
  detail::ReadKey(node, "link", c.Link);
  detail::ReadKey(node, "default", c.Default);
  detail::ReadKey(node, "linkedit", c.LinkEdit);
  detail::ReadKey(node, "if", c.If);
  detail::ReadKey(node, "ifnot", c.IfNot);
  detail::ReadList(node, "list", c.List, detail::ReadComboItem);
  detail::ReadList(node, "ctrls", c.Ctrls, ReadCtrl);
  return c;
}

// An absent name stays empty here and is replaced by the table name in LoadGui.
Card ReadCard(const YAML::Node& node) {
  Card card;
  detail::ReadKey(node, "name", card.Name);
  detail::ReadKey(node, "title", card.Title);
  detail::ReadKey(node, "table", card.Table);
  detail::ReadList(node, "ctrls", card.Ctrls, ReadCtrl);
  return card;
}

// A str control is as wide as 0.8 of the field's characters, computed in single precision.
std::int64_t StrWidth(std::int64_t size) {
  // The cast cuts the fraction off: a size of 32 gives 25.6 and so 25. The cap of 30 is applied by
  // the caller, not here.
  return static_cast<std::int64_t>(static_cast<float>(size) * 0.8f);
}

// Built empty on the first call. InitGui assigns into this same object, so a reference obtained
// from GetGui keeps naming the current description.
Gui& ProcessGui() {
  static Gui gui;
  return gui;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const GridItem& g) { GridItemToJson(j, g); }
void to_json(nlohmann::json& j, const GridItem& g) { GridItemToJson(j, g); }
void from_json(const nlohmann::ordered_json& j, GridItem& g) { GridItemFromJson(j, g); }
void from_json(const nlohmann::json& j, GridItem& g) { GridItemFromJson(j, g); }
void to_json(nlohmann::ordered_json& j, const Grid& g) { GridToJson(j, g); }
void to_json(nlohmann::json& j, const Grid& g) { GridToJson(j, g); }
void from_json(const nlohmann::ordered_json& j, Grid& g) { GridFromJson(j, g); }
void from_json(const nlohmann::json& j, Grid& g) { GridFromJson(j, g); }
void to_json(nlohmann::ordered_json& j, const Ctrl& c) { CtrlToJson(j, c); }
void to_json(nlohmann::json& j, const Ctrl& c) { CtrlToJson(j, c); }

// The map holds positions in Cards, not pointers, so it stays right when the Gui is moved or
// copied. The returned pointer, however, lives only as long as this object's Cards is left
// unchanged.
const Card* Gui::GetCard(std::string_view name) const {
  auto it = cards_.find(name);
  return it == cards_.end() ? nullptr : &Cards[it->second];
}

const Grid* Gui::GetGrid(std::string_view table) const {
  auto it = grids_.find(table);
  return it == grids_.end() ? nullptr : &Grids[it->second];
}

// Works in place and stops at the first unknown field, so after a failure the controls handled
// before it keep their filled values.
Status Ctrls(const Table& table, std::vector<Ctrl>& ctrls) {
  for (Ctrl& c : ctrls) {
    // Nested controls come before the skip below, because a control without a field, or a virtual
    // one, can still hold children that edit fields.
    if (auto nested = Ctrls(table, c.Ctrls); !nested) return nested;
    if (c.Field.empty() || c.Virtual) continue;
    const Field* field = table.GetField(c.Field);
    if (field == nullptr) return Failf("unknown field %s in table %s", c.Field, table.Name);
    if (c.Title.empty()) c.Title = field->Title;
    // Only ever switches the flag on: a control marked as required in the YAML stays so even if
    // its field is not.
    if (field->IsReq()) c.Req = true;

    // Used when no case sets another width: for text and unlisted column types, and for any
    // control whose type is given in the YAML.
    std::int64_t width = 8;
    // A type written in the YAML turns off this whole block, so such a control also gets no size,
    // link target or item list from its field.
    if (c.Type.empty()) {
      switch (field->ColType) {
        case TypeStr:
          c.Type = "input";
          width = StrWidth(field->Size);
          c.Size = field->Size;
          break;
        case TypeText:
          c.Type = "text";
          break;
        case TypeFile:
          c.Type = "file";
          width = 25;
          c.Size = field->Size;
          break;
        case TypeLink:
          width = 25;
          c.Size = field->Size;
          // A link field shown as a drop-down gets neither Link nor LinkEdit; only the plain link
          // control carries its target table and the right to create rows.
          if (field->IsCombo()) {
            c.Type = "combo";
          } else {
            c.Type = "link";
            c.Link = field->Link;
            c.LinkEdit = field->IsEditable();
          }
          break;
        case TypeBool:
          c.Type = "check";
          width = 13;
          break;
        case TypeMoney:
          c.Type = "money";
          width = 13;
          break;
        case TypeDate:
          c.Type = "date";
          width = 13;
          break;
        case TypeCombo:
          c.Type = "combo";
          width = 25;
          c.List = field->List;
          break;
        case TypeCheck:
          c.Type = "checks";
          width = 25;
          c.List = field->List;
          break;
        case TypeImage:
          c.Type = "image";
          width = 25;
          c.Size = field->Size;
          break;
        default:
          c.Type = "input";
          break;
      }
    }
    // The cap applies to derived widths only. A str field of size 50 gives 40 and is cut to 30,
    // size 20 gives 16, while a width of 45 set in the YAML is kept.
    if (c.Width == 0) c.Width = std::min<std::int64_t>(width, 30);
  }
  return {};
}

// Runs in two stages: the YAML is parsed into plain structures, then each card and grid is checked
// against base and indexed. The Gui is handed out only if everything passes.
Result<Gui> LoadGui(std::string_view yaml, const Base& base) {
  Gui gui;
  // yaml-cpp reports malformed text and failed conversions by throwing; they become an ordinary
  // error here, so callers need no try of their own.
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    detail::ExpectMap(root, "gui");
    detail::ReadKey(root, "version", gui.Version);
    detail::ReadKey(root, "name", gui.Name);
    detail::ReadKey(root, "desc", gui.Desc);
    detail::ReadList(root, "cards", gui.Cards, ReadCard);
    detail::ReadList(root, "grids", gui.Grids, detail::ReadGridNode);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  for (std::size_t i = 0; i < gui.Cards.size(); ++i) {
    Card& card = gui.Cards[i];
    const Table* table = base.Schema(card.Table);
    if (table == nullptr) {
      return Failf("undefined table %s in gui cards yaml %s", card.Table, card.Name);
    }
    // Must precede the index entry below, or all unnamed cards would share the empty key.
    if (card.Name.empty()) card.Name = card.Table;
    if (auto filled = Ctrls(*table, card.Ctrls); !filled) return std::unexpected(filled.error());
    // Plain assignment lets a later card of the same name take over the entry; the earlier one
    // stays in Cards but is no longer found by name.
    gui.cards_[card.Name] = i;
  }
  for (std::size_t i = 0; i < gui.Grids.size(); ++i) {
    if (base.Schema(gui.Grids[i].Table) == nullptr) {
      return Failf("undefined table %s in gui grids yaml", gui.Grids[i].Table);
    }
    gui.grids_[gui.Grids[i].Table] = i;
  }
  return gui;
}

// Needs the schema from GetBase to be loaded already, since every card and grid is checked against
// it. The shared description is replaced only after a full success, so a failed call leaves it as
// it was.
Status InitGui() {
  auto text = core::Embedded("gui.yaml");
  if (!text) return Fail("gui.yaml is not embedded");
  auto gui = LoadGui(*text, GetBase());
  if (!gui) return std::unexpected(gui.error());
  ProcessGui() = std::move(*gui);
  return {};
}

const Gui& GetGui() { return ProcessGui(); }

}  // namespace velmora::db

namespace YAML {

Node convert<velmora::db::GridItem>::encode(const velmora::db::GridItem& g) {
  Node node;
  node["id"] = g.ID;
  node["title"] = g.Title;
  node["columns"] = g.Columns;
  return node;
}

// Returning false leaves g untouched and makes yaml-cpp's as<>() throw a bad conversion.
bool convert<velmora::db::GridItem>::decode(const Node& node, velmora::db::GridItem& g) {
  if (!node.IsMap()) return false;
  g = velmora::db::detail::ReadGridItemNode(node);
  return true;
}

Node convert<velmora::db::Grid>::encode(const velmora::db::Grid& g) {
  Node node;
  node["table"] = g.Table;
  node["fix"] = g.Fix;
  // Typed as a sequence from the start, so that a grid without items is written as an empty list
  // rather than null. Pushing an item uses the GridItem encode above.
  Node list(NodeType::Sequence);
  for (const auto& item : g.List) list.push_back(item);
  node["list"] = list;
  return node;
}

bool convert<velmora::db::Grid>::decode(const Node& node, velmora::db::Grid& g) {
  if (!node.IsMap()) return false;
  g = velmora::db::detail::ReadGridNode(node);
  return true;
}

}  // namespace YAML
