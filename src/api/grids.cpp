// Column sets: the active set of a table, and routes "api/grids" and "api/savegrid".
#include <algorithm>
#include <set>

#include "api/api.h"
#include "api/data.h"
#include "api/request.h"
#include "core/json.h"
#include "db/base.h"
#include "ws/states.h"
#include "ws/user.h"

namespace velmora::api {

namespace {

using json = nlohmann::ordered_json;

struct GridsReq {
  std::string table;
};
void from_json(const json& j, GridsReq& r) { core::ReadKey(j, "table", r.table); }

struct SaveGridReq {
  std::string table;
  std::int64_t active = 0;
  std::vector<db::GridItem> list;
};
void from_json(const json& j, SaveGridReq& r) {
  core::ReadKey(j, "table", r.table);
  core::ReadKey(j, "active", r.active);
  core::ReadKey(j, "list", r.list);
}

// The fixed columns followed by the others, each once.
std::vector<std::string> Joined(const std::vector<std::string>& fix,
                                const std::vector<std::string>& columns,
                                const db::Table* only_fields_of = nullptr) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto* list : {&fix, &columns}) {
    for (const std::string& c : *list) {
      // Only the second list is checked against the table's fields; the fixed columns are taken as
      // they are. With fixed {id, name} and columns {name, city, old}, where `old` is no field,
      // the result is {id, name, city}.
      if (list == &columns && only_fields_of && !only_fields_of->GetField(c)) continue;
      if (seen.insert(c).second) out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string StateKey(std::string_view table, std::string_view name) {
  std::string key = "tables/";
  key += table;
  key += '/';
  key += name;
  return key;
}

// A stored number may be held as any of three kinds, so each is tried. A fractional value loses
// its fraction, 3.9 giving 3. A missing or non-numeric entry gives nullopt, which lets the caller
// keep its own default.
std::optional<std::int64_t> StateInt(ws::States& states, std::string_view key) {
  ws::Value v = states.GetDef(key, ws::Value());
  if (auto* n = v.Get<ws::Kind::Int64>()) return *n;
  if (auto* n = v.Get<ws::Kind::Int>()) return *n;
  if (auto* n = v.Get<ws::Kind::Number>()) return static_cast<std::int64_t>(*n);
  return std::nullopt;
}

// As in StateInt, the number's kind varies, so all three are accepted. No map, no entry for the
// column or a value of another kind gives nullopt.
std::optional<double> SavedWidth(const std::optional<ws::Map>& widths, std::string_view column) {
  if (!widths) return std::nullopt;
  auto it = widths->find(column);
  if (it == widths->end()) return std::nullopt;
  if (auto* n = it->second.Get<ws::Kind::Number>()) return *n;
  if (auto* i = it->second.Get<ws::Kind::Int>()) return static_cast<double>(*i);
  if (auto* l = it->second.Get<ws::Kind::Int64>()) return static_cast<double>(*l);
  return std::nullopt;
}

// The user's own sets under "grids" win over the built-in ones, and the id under "grid" picks one
// of them. `grid` can be set while `active` is empty, so callers must test both.
ActiveGridResult ActiveGrid(const web::Web& w, std::string_view table) {
  ActiveGridResult out;
  if (w.User && w.User->States) {
    ws::Value v = w.User->States->GetDef(StateKey(table, "grids"), ws::Value());
    if (auto* grid = v.Get<ws::Kind::Grid>()) out.grid = *grid;
  }
  if (!out.grid) {
    if (const db::Grid* builtin = db::GetGui().GetGrid(table)) out.grid = *builtin;
  }
  if (!out.grid || out.grid->List.empty()) return out;
  // The first set is the default until a saved id replaces it. With sets 1 and 2 and a saved id of
  // 5, no set matches and `active` stays empty; the first one is not used instead.
  std::int64_t id = out.grid->List.front().ID;
  if (w.User && w.User->States) {
    if (auto saved = StateInt(*w.User->States, StateKey(table, "grid"))) id = *saved;
  }
  for (const db::GridItem& item : out.grid->List) {
    if (item.ID == id) {
      out.active = item;
      break;
    }
  }
  return out;
}

Status GridsApi(web::Web& w) {
  GridsReq req;
  if (auto st = w.Bind(req); !st) return st;
  const db::Table* table = db::GetBase().Schema(req.table);
  if (!table) return w.JSONErrorLang("erequest", req.table);
  ActiveGridResult active = ActiveGrid(w, req.table);
  if (!active.grid || active.grid->List.empty()) return w.JSONErrorLang("egrids", req.table);

  json list = json::array();
  // Pointers are sorted so that the sets in active.grid are neither copied nor moved. They stay
  // valid because `active` lives until the function returns.
  std::vector<const db::GridItem*> sets;
  for (const db::GridItem& item : active.grid->List) sets.push_back(&item);
  std::ranges::stable_sort(sets, {}, &db::GridItem::Title);
  for (const db::GridItem* item : sets) {
    json info = json::object();
    info["id"] = item->ID;
    info["title"] = item->Title;
    if (active.active && active.active->ID == item->ID) info["active"] = true;
    // The fixed columns are sent as part of each set. When the client sends them back, SaveGridApi
    // joins them again without doubling any.
    info["columns"] = Joined(active.grid->Fix, item->Columns);
    list.push_back(std::move(info));
  }
  std::vector<const db::Field*> fields;
  // The id and hidden fields are not offered as columns to choose.
  for (const db::Field& f : table->Fields)
    if (f.Name != "id" && !f.IsHidden()) fields.push_back(&f);
  std::ranges::stable_sort(fields, {}, &db::Field::Title);
  json columns = json::array();
  for (const db::Field* f : fields) columns.push_back({{"name", f->Name}, {"title", f->Title}});
  return w.JSON({{"list", std::move(list)}, {"columns", std::move(columns)}});
}

Status SaveGridApi(web::Web& w) {
  SaveGridReq req;
  if (auto st = w.Bind(req); !st) return st;
  const db::Table* table = db::GetBase().Schema(req.table);
  if (!table) return w.JSONErrorLang("erequest", req.table);
  const db::Grid* builtin = db::GetGui().GetGrid(req.table);
  db::Grid grid;
  grid.Table = req.table;
  // The fixed columns come from the built-in grid, never from the request, so a user cannot remove
  // them.
  if (builtin) grid.Fix = builtin->Fix;
  for (const db::GridItem& set : req.list) {
    db::GridItem kept{set.ID, set.Title.empty() ? "undefined" : set.Title,
                      Joined(grid.Fix, set.Columns, table)};
    // Sets without columns are dropped, and so is id 0, which a listing uses for the table's own
    // columns.
    if (!kept.Columns.empty() && kept.ID != 0) grid.List.push_back(std::move(kept));
  }
  // When no set is left, the built-in sets are stored as the user's, which amounts to a reset.
  // Without built-in sets nothing is stored, and the reply is the same empty object.
  if (grid.List.empty()) {
    if (!builtin) return w.JSON(json::object());
    grid = *builtin;
  }
  if (w.User && w.User->States) {
    // An unknown active id falls back to the first set. The loop does not stop at a match, so the
    // last of several sets with the same id is taken.
    const db::GridItem* active = &grid.List.front();
    for (const db::GridItem& item : grid.List)
      if (item.ID == req.active) active = &item;
    // `active` points into grid.List, so its id is copied out before the grid is moved into the
    // state.
    std::int64_t active_id = active->ID;
    w.User->States->Set(StateKey(req.table, "grids"), ws::Value(std::move(grid)));
    w.User->States->Set(StateKey(req.table, "grid"), ws::Value::Int64(active_id));
  }
  return w.JSON(json::object());
}

}  // namespace velmora::api
