// Cards and pickers: routes "api/dbform", "api/dbrow" and "api/dbselect".
#include <charconv>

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

void from_json(const nlohmann::ordered_json& j, FormReq& r) {
  core::ReadKey(j, "name", r.Name);
  core::ReadKey(j, "id", r.ID);
}

namespace {

using json = nlohmann::ordered_json;

struct RowReq {
  std::string table;
  std::string id;
};
void from_json(const json& j, RowReq& r) {
  core::ReadKey(j, "table", r.table);
  core::ReadKey(j, "id", r.id);
}

// `fromid` limits the rows by id, and `typesearch` 1 selects a search anywhere in the text; other
// values search from its beginning.
struct SelectReq {
  std::string table;
  std::int64_t page = 0;
  std::string search;
  std::int64_t typesearch = 0;
  std::string fromid;
};
void from_json(const json& j, SelectReq& r) {
  core::ReadKey(j, "table", r.table);
  core::ReadKey(j, "page", r.page);
  core::ReadKey(j, "search", r.search);
  core::ReadKey(j, "typesearch", r.typesearch);
  core::ReadKey(j, "fromid", r.fromid);
}

// The column that shows a row of the table by name: its first linked field, else its second.
const db::Field* DisplayField(const db::Table& t) {
  // The order of the fields in the schema decides. A table with a single unlinked field gives
  // null, which Form reports as an error.
  for (const db::Field& f : t.Fields)
    if (f.IsLinked()) return &f;
  return t.Fields.size() > 1 ? &t.Fields[1] : nullptr;
}

// The control of the field, searched in nested controls too.
db::Ctrl* FindCtrl(std::vector<db::Ctrl>& ctrls, std::string_view field) {
  for (db::Ctrl& c : ctrls) {
    // A control is tested before its nested ones, and the first match wins. The pointer goes into
    // the caller's vector and is valid only until that vector changes.
    if (c.Field == field) return &c;
    if (db::Ctrl* nested = FindCtrl(c.Ctrls, field)) return nested;
  }
  return nullptr;
}

// Titles that are language keys become their texts, in nested controls as well.
void Translate(const web::Web& w, std::vector<db::Ctrl>& ctrls) {
  // A request without a language uses the default one.
  const core::Lng& lang = w.Lang ? *w.Lang : core::DefaultLang();
  for (db::Ctrl& c : ctrls) {
    if (!c.Title.empty()) c.Title = lang.Is(c.Title).first;
    Translate(w, c.Ctrls);
  }
}

}  // namespace

Result<json> Row(web::Web& w, std::string_view table_name, std::string_view id) {
  const db::Table* table = db::GetBase().Schema(table_name);
  if (!table) return Fail(core::Sprintf(w.Lng("erequest"), table_name));
  // With an id the row is read from the database. Without one the code below builds the defaults
  // from the schema alone, and no database is opened.
  if (!id.empty()) {
    auto db = Database(w);
    if (!db) return std::unexpected(db.error());
    std::vector<std::string> names;
    // Hidden fields are not even requested, so their contents cannot reach the reply.
    for (const db::Field& f : table->Fields)
      if (!f.IsHidden()) names.push_back(f.Name);
    auto row = db::GetRow(**db, table_name, id, names);
    if (!row) {
      // Only a missing row gets the friendly text; other database errors are passed on unchanged.
      if (row.error().Is(ErrorKind::NoRows)) return Fail(core::Sprintf(w.Lng("notfoundrow"), id));
      return std::unexpected(row.error());
    }
    return std::move(*row);
  }
  json values = json::object();
  for (const db::Field& f : table->Fields) {
    if (f.IsHidden()) continue;
    switch (f.ColType) {
      case db::TypeStr:
      case db::TypeText:
      case db::TypeLink:
      case db::TypeDate:
        values[f.Name] = "";
        break;
      case db::TypeBool:
        // Flags are sent as the numbers 1 and 0, not as JSON true and false.
        values[f.Name] = f.IsChecked() ? 1 : 0;
        break;
      case db::TypeInt:
      case db::TypeUTime:
      case db::TypeNum:
      case db::TypeMoney:
      case db::TypeCombo:
      case db::TypeCheck:
        values[f.Name] = 0;
        break;
      case db::TypeFile:
      case db::TypeImage:
        // File and image fields get no key at all in a new record, unlike the unlisted types
        // below, whose key is present with null.
        break;
      default:
        values[f.Name] = nullptr;
    }
  }
  return values;
}

Result<json> Form(web::Web& w, std::string_view name, std::string_view id) {
  if (auto st = ws::Access(w.User, name, 1); !st) return std::unexpected(st.error());
  const db::Card* card = db::GetGui().GetCard(name);
  if (!card) return Fail(core::Sprintf(w.Lng("eform"), name));
  const db::Table* table = db::GetBase().Schema(card->Table);
  if (!table) return Fail(core::Sprintf(w.Lng("erequest"), card->Table));
  // The controls are copied because lists and translated titles are written into them below; the
  // card itself is shared by all requests and must stay as it is.
  std::vector<db::Ctrl> ctrls = card->Ctrls;

  auto values = Row(w, card->Table, id);
  if (!values) return std::unexpected(values.error());
  // The card's defaults replace the type defaults that Row has just set. They apply to new rows
  // only, so the stored values of an existing row are never overwritten.
  if (id.empty()) {
    for (const db::Ctrl& c : ctrls)
      if (!c.Default.empty() && !c.Field.empty()) (*values)[c.Field] = c.Default;
  }

  // Links shown as drop-down lists carry the rows of their target.
  for (const db::Field& f : table->Fields) {
    // Every drop-down field of the table is handled, whether or not the card shows it, so one
    // broken link makes the whole card fail.
    if (!f.IsCombo()) continue;
    const db::Table* target = db::GetBase().Schema(f.Link);
    if (!target) return Fail(core::Sprintf("unknown link table %s", f.Link));
    const db::Field* display = DisplayField(*target);
    if (!display) return Fail(core::Sprintf("unknown link table %s", f.Link));
    auto db = Database(w);
    if (!db) return std::unexpected(db.error());
    db::TableOptions opts;
    // The order matters: the loop below takes row[0] as the id and row[1] as the title.
    opts.Columns = {{"id"}, {display->Name}};
    opts.Sort = display->Name;
    opts.PerPage = 100;
    opts.Page = 1;
    auto list = db::QueryTable(**db, target->Name, opts);
    if (!list) return std::unexpected(list.error());
    std::vector<db::ComboItem> items;
    for (const auto& row : list->Rows) {
      db::ComboItem item;
      // from_chars leaves item.ID at its initial value when the text is not a number.
      std::from_chars(row[0].data(), row[0].data() + row[0].size(), item.ID);
      item.Title = row.size() > 1 ? row[1] : std::string();
      items.push_back(std::move(item));
    }
    // The list goes to the first control of that field. A field without a control on this card has
    // its list discarded.
    if (db::Ctrl* c = FindCtrl(ctrls, f.Name)) c->List = std::move(items);
  }
  Translate(w, ctrls);

  json reply = json::object();
  reply["table"] = card->Table;
  reply["ctrls"] = ctrls;
  reply["values"] = std::move(*values);
  // The key is present only when access at level 3 is refused; a user who may change the table
  // gets no "readonly" at all.
  if (!ws::Access(w.User, card->Table, 3)) reply["readonly"] = true;
  return reply;
}

Status DbFormApi(web::Web& w) {
  FormReq req;
  if (auto st = w.Bind(req); !st) return st;
  auto reply = Form(w, req.Name, req.ID);
  if (!reply) return w.JSONError(reply.error());
  return w.JSON(*reply);
}

Status DbRowApi(web::Web& w) {
  RowReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (!db::GetBase().Schema(req.table)) return w.JSONErrorLang("erequest", req.table);
  // Row makes no access check of its own, so the right is tested here before anything is read.
  if (auto st = ws::Access(w.User, req.table, 1); !st) return w.JSONError(st.error());
  auto values = Row(w, req.table, req.id);
  if (!values) return w.JSONError(values.error());
  return w.JSON({{"values", std::move(*values)}});
}

Status DbSelectApi(web::Web& w) {
  SelectReq req;
  if (auto st = w.Bind(req); !st) return st;
  const db::Table* table = db::GetBase().Schema(req.table);
  if (!table) return w.JSONErrorLang("erequest", req.table);
  // Display texts of rows are data like any other: reading them needs the right to read.
  if (auto st = ws::Access(w.User, req.table, 1); !st) return w.JSONError(st.error());
  auto db = Database(w);
  if (!db) return w.JSONError(db.error());
  ws::States& states = *w.User->States;
  std::string search_key = StateKey(req.table, "search");

  db::TableOptions opts;
  if (!req.fromid.empty())
    opts.Filter.push_back({.Column = "id", .Type = db::FilterGreat, .Value = req.fromid});
  std::string search = req.search;
  // An empty search means "use the remembered one", so clearing needs a word of its own. With "ab"
  // remembered, "" searches for "ab", while "clearfilter" empties the search and, further down,
  // the stored text too.
  if (search.empty()) search = states.GetDef<ws::Kind::Text>(search_key, "");
  if (search == "clearfilter") search.clear();

  // The id is always the first column and the display column the second; the code that builds the
  // names relies on this.
  opts.Columns.push_back({"id"});
  for (const db::Field& f : table->Fields)
    if (f.IsLinked()) opts.Columns.push_back({f.Name});
  // Without linked fields the table's second field is shown. If there is none either, only the id
  // is selected and serves as the display column.
  if (opts.Columns.size() == 1 && table->Fields.size() > 1)
    opts.Columns.push_back({table->Fields[1].Name});
  const std::string display = opts.Columns.size() > 1 ? opts.Columns[1].Name : "id";

  bool filtered = false;
  if (!search.empty()) {
    opts.Filter.push_back({.Column = display,
                           .Type = req.typesearch == 1 ? db::FilterContains : db::FilterBeginAt,
                           .Value = search});
    filtered = true;
  }
  // A user of a branch sees only rows of that branch, and in "branches" only the own row. Tables
  // without a "branch" field are not narrowed.
  if (w.User->Branch != 0) {
    if (table->GetField("branch")) {
      opts.Global = db::OwnBranch(db::Arg(w.User->Branch));
    } else if (req.table == "branches") {
      opts.Global = {"t.id", db::Arg(w.User->Branch)};
    }
  }
  opts.Sort = display;
  opts.PerPage = 15;
  opts.Page = req.page;
  auto list = db::QueryTable(**db, req.table, opts);
  if (!list) return w.JSONError(list.error());

  json items = json::array();
  for (const auto& row : list->Rows) {
    std::string name;
    if (row.size() == 2) {
      name = row[1];
    } else {
      // Several linked fields are joined, so {"7", "Pipe", "Steel"} gives the name "Pipe / Steel".
      // A row holding only its id gets an empty name.
      for (std::size_t i = 1; i < row.size(); ++i) {
        if (i > 1) name += " / ";
        name += row[i];
      }
    }
    items.push_back({{"id", row.empty() ? std::string() : row[0]}, {"name", name}});
  }
  // The search is remembered only where the listing keeps filters on the display column.
  std::string kept;
  // Testing `filtered` matters when the display column is "id": the `fromid` filter is then on the
  // same column and must not count as a search.
  for (const db::FilterInfo& f : list->Info.Filter)
    if (f.Column == display && filtered) kept = search;
  // Set runs even when `kept` is empty, which is how a cleared search is forgotten.
  states.Set(search_key, ws::Value(kept));

  json reply = json::object();
  reply["items"] = std::move(items);
  reply["page"] = list->Info.Page;
  reply["pages"] = list->Info.Pages;
  reply["filtered"] = filtered;
  reply["search"] = kept;
  return w.JSON(reply);
}

}  // namespace velmora::api
