// Listings for the client: route "api/dbtable" and TableSelect, which remembers the user's
// filter, sort order, page size and column set per table.
#include <cmath>
#include <set>

#include "api/api.h"
#include "api/data.h"
#include "api/request.h"
#include "core/format.h"
#include "core/json.h"
#include "db/base.h"
#include "ws/states.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::api {

namespace {

using json = nlohmann::ordered_json;

// The width of a column when the user has set none.
double DefaultWidth(const db::Field& f) {
  // Tested before the type, so the id column gets this width whatever its type is.
  if (f.Name == "id") return 5;
  switch (f.ColType) {
    case db::TypeStr:
    case db::TypeText:
    case db::TypeLink:
    case db::TypeCheck:
      return 20;
    case db::TypeCombo:
      return 10;
    case db::TypeUnknown:
      // A width of 0 makes to_json leave the key out of the column.
      return 0;
    default:
      return 8;
  }
}

// Decides only the flag sent with the column. TableSelect checks a requested sort against the
// table's fields, not against this list.
bool Sortable(const db::Field& f) {
  switch (f.ColType) {
    case db::TypeStr:
    case db::TypeInt:
    case db::TypeFile:
    case db::TypeUTime:
    case db::TypeBool:
    case db::TypeNum:
    case db::TypeMoney:
    case db::TypeDate:
    case db::TypeImage:
      return true;
    default:
      return false;
  }
}

// A width as JSON: whole numbers without a fraction.
json Number(double v) {
  // The bound keeps the cast inside the range of int64 and where a double still holds whole
  // numbers exactly: 20.0 is sent as 20, 12.5 stays 12.5.
  if (std::floor(v) == v && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

}  // namespace

void from_json(const json& j, TableReq& r) {
  core::ReadKey(j, "table", r.Table);
  core::ReadKey(j, "sort", r.Sort);
  core::ReadKey(j, "sortdesc", r.SortDesc);
  core::ReadKey(j, "nocount", r.NoCount);
  core::ReadKey(j, "page", r.Page);
  core::ReadKey(j, "perpage", r.PerPage);
  core::ReadKey(j, "filter", r.Filter);
}

void to_json(json& j, const TableColumn& c) {
  j = json::object();
  j["title"] = c.Title;
  j["name"] = c.Name;
  j["type"] = c.Type;
  if (c.Width != 0) j["width"] = Number(c.Width);
  if (c.Sortable) j["sortable"] = true;
  if (c.Grid) j["grid"] = true;
  if (!c.Link.empty()) j["link"] = c.Link;
  if (!c.List.empty()) j["list"] = c.List;
  if (c.Filter) j["filter"] = true;
}

// GridID is not written to the reply; RememberView reads it from the struct.
void to_json(json& j, const TableResp& r) {
  j = json::object();
  j["title"] = r.Title;
  j["columns"] = r.Columns;
  j["values"] = r.Values;
  j["mode"] = r.Mode;
  j["sort"] = r.Sort;
  if (r.SortDesc) j["sortdesc"] = true;
  j["count"] = r.Count;
  j["perpage"] = r.PerPage;
  j["page"] = r.Page;
  j["pages"] = r.Pages;
  if (!r.Filter.empty()) j["filter"] = r.Filter;
  j["readonly"] = r.ReadOnly;
}

Result<db::DB*> Database(const web::Web& w) {
  if (!w.WS) return Fail("workspace is undefined");
  return w.WS->GetDB();
}

// Merges three sources into one query: the request, the view saved in the user's state under
// StateKey, and built-in defaults. The table name is checked against the schema and the user's
// rights before the state or the database is used. Nothing is saved here; DbTableApi calls
// RememberView afterwards, so a failed query leaves the saved view as it was.
Result<TableResp> TableSelect(web::Web& w, const TableReq& req) {
  const db::Table* table = db::GetBase().Schema(req.Table);
  if (!table) return Fail(core::Sprintf(w.Lng("erequest"), req.Table));
  if (auto st = ws::Access(w.User, req.Table, 1); !st) return std::unexpected(st.error());
  auto db = Database(w);
  if (!db) return std::unexpected(db.error());
  if (!w.User->States) return Fail("user state is undefined");
  ws::States& states = *w.User->States;

  // The filter: the saved one, none, or the request's.
  std::vector<db::FilterInfo> filter;
  // An empty request filter means "as before" and takes the saved one. A first column named
  // "clearfilter" matches neither branch, so the query runs without a user filter.
  if (req.Filter.empty() || req.Filter.front().Column.empty()) {
    ws::Value saved = states.GetDef(StateKey(req.Table, "filter"), ws::Value());
    if (auto* list = saved.Get<ws::Kind::Filters>()) filter = *list;
  } else if (req.Filter.front().Column != "clearfilter") {
    filter = req.Filter;
  }

  ActiveGridResult grid = ActiveGrid(w, req.Table);
  std::int64_t perpage = req.PerPage;
  if (perpage == 0) perpage = states.GetDef<ws::Kind::Int>(StateKey(req.Table, "perpage"), 25);

  // The sort order: the same column again turns the direction round, another sorts ascending.
  std::string sort = states.GetDef<ws::Kind::Text>(StateKey(req.Table, "sort"), "id");
  bool desc = states.GetDef<ws::Kind::Bool>(StateKey(req.Table, "sortdesc"), true);
  // The name goes into opts.Sort as text, so only a field of the table is taken; an unknown name
  // leaves the saved order. With "id" descending saved, asking for "id" gives ascending, and
  // asking for another field gives that field ascending.
  if (!req.Sort.empty() && table->GetField(req.Sort)) {
    if (req.Sort == sort) {
      desc = !desc;
    } else {
      sort = req.Sort;
      desc = false;
    }
  }
  // An explicit direction comes last and overrides the turn above, so repeating a request that
  // names both field and direction does not flip the order.
  if (req.SortDesc == "desc") desc = true;
  if (req.SortDesc == "asc") desc = false;

  // The columns.
  std::optional<ws::Map> widths = states.GetMap(StateKey(req.Table, "width"));
  TableResp resp;
  db::TableOptions opts;
  auto add = [&](const db::Field& f, bool filter_flag) {
    // Each call adds to opts.Columns and resp.Columns together, which keeps the queried columns
    // and their descriptions in the same order.
    opts.Columns.push_back({f.Name});
    TableColumn c;
    c.Title = f.Title;
    c.Name = f.Name;
    c.Type = f.ColType;
    c.Link = f.Link;
    c.List = f.List;
    c.Grid = true;
    c.Filter = filter_flag;
    c.Sortable = Sortable(f);
    c.Width = DefaultWidth(f);
    if (auto width = SavedWidth(widths, f.Name)) c.Width = *width;
    resp.Columns.push_back(std::move(c));
  };
  if (grid.active && !grid.active->Columns.empty()) {
    opts.Grids = true;
    // The id column comes first even when the column set does not name it, and it is not offered
    // for filtering.
    if (const db::Field* id = table->GetField("id")) add(*id, false);
    std::set<std::string, std::less<>> shown;
    for (const std::string& name : grid.active->Columns) {
      const db::Field* f = table->GetField(name);
      // Skips names the table does not have, the id added above, and repeats, for which insert
      // returns false. The tests run in this order, so unknown names and "id" never enter shown.
      if (!f || name == "id" || !shown.insert(name).second) continue;
      add(*f, true);
    }
    // Conditions on columns that are not displayed are dropped, so no hidden filter narrows the
    // list. As "id" is not in shown, a condition on it goes too.
    std::erase_if(filter, [&](const db::FilterInfo& fi) { return !shown.contains(fi.Column); });
  } else {
    for (const db::Field& f : table->Fields)
      if (!f.IsNoGrid()) add(f, f.IsFilter());
  }

  // The server's own restriction: the calling module's, else the user's branch.
  if (!req.Global.Column.empty()) {
    // from_json of TableReq does not read Global, so a client cannot set it through api/dbtable;
    // it has to come from a calling module.
    opts.Global = req.Global;
  } else if (w.User->Branch != 0 && table->GetField("branch")) {
    opts.Global = db::OwnBranch(db::Arg(w.User->Branch));
  }
  opts.Filter = filter;
  opts.Sort = desc ? sort + " DESC" : sort;
  opts.PerPage = perpage;
  opts.Page = req.Page;
  opts.NoCount = req.NoCount;

  auto list = db::QueryTable(**db, req.Table, opts);
  if (!list) return std::unexpected(list.error());

  resp.Title = table->Title;
  resp.Values = std::move(list->Rows);
  resp.Sort = sort;
  resp.SortDesc = desc;
  resp.Count = list->Info.Count;
  // The paging values and the filter are those the query reports back, and RememberView saves this
  // page size and filter rather than the requested ones.
  resp.PerPage = list->Info.PerPage;
  resp.Page = list->Info.Page;
  resp.Pages = list->Info.Pages;
  resp.Filter = list->Info.Filter;
  // Reading needs level 1, while DbUpdate and DBDelete demand level 3; the flag tells the client
  // beforehand that they would refuse.
  resp.ReadOnly = !ws::Access(w.User, req.Table, 3);
  if (grid.active) resp.GridID = grid.active->ID;
  resp.Mode = states.GetDef<ws::Kind::Bool>(StateKey(req.Table, "mode"), false);
  return resp;
}

// Writes the view that was really used, so the next request with an empty filter and a page size
// of 0 repeats it. The page number is not kept.
void RememberView(web::Web& w, std::string_view table, const TableResp& resp) {
  if (!w.User || !w.User->States) return;
  std::vector<std::pair<std::string, ws::Value>> remembered;
  remembered.emplace_back(StateKey(table, "sort"), ws::Value(resp.Sort));
  remembered.emplace_back(StateKey(table, "sortdesc"), ws::Value(resp.SortDesc));
  remembered.emplace_back(StateKey(table, "perpage"), ws::Value::Int(resp.PerPage));
  remembered.emplace_back(StateKey(table, "filter"), ws::Value(resp.Filter));
  // Without an active column set the ID does not pass this test, and the saved "grid" stays
  // untouched.
  if (resp.GridID > 0)
    remembered.emplace_back(StateKey(table, "grid"), ws::Value::Int64(resp.GridID));
  w.User->States->SetAll(std::move(remembered));
}

Status DbTableApi(web::Web& w) {
  TableReq req;
  if (auto st = w.Bind(req); !st) return st;
  auto resp = TableSelect(w, req);
  if (!resp) return w.JSONError(resp.error());
  RememberView(w, req.Table, *resp);
  return w.JSON(*resp);
}

}  // namespace velmora::api
