// The generic data API: the module that registers every route below "api/", and the menu.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/filter.h"
#include "db/gui.h"
#include "db/rows.h"
#include "web/router.h"
#include "ws/state_value.h"

namespace velmora::ws {
class States;
}

namespace velmora::api {

//! One item of the main menu.
struct Menu {
  //! Language key of the title; sent translated.
  std::string Title;
  std::vector<Menu> Children;
  //! Shown opened.
  bool Expanded = false;
  //! Not shown in the menu bar; reachable by its route.
  bool Hidden = false;
  //! The client route of the item.
  std::string Name;
  std::string Icon;
  //! Edition mask: 0 all editions; bit 1 hosted, bit 2 this server edition, bit 4 desktop.
  int Mode = 0;
  //! Access area checked with Rights.
  std::string Access;
  //! Needed rights level (0: none needed).
  int Rights = 0;
};
//! Writes the keys the client reads, leaving out empty children, false flags and no icon.
void to_json(nlohmann::ordered_json& j, const Menu& m);

//! The main menu of the application.
const std::vector<Menu>& MainMenu();
//! The items the request's user may see in this edition, titles translated, in order.
std::vector<Menu> GetMenu(const web::Web& w, const std::vector<Menu>& items);

//! Route "api/app": the filtered menu.
Status AppApi(web::Web& w);

//! The user's state key of a table's entry: "tables/" + table + "/" + name.
std::string StateKey(std::string_view table, std::string_view name);
//! A number stored in the user's state (either integer kind or a number), or nothing.
std::optional<std::int64_t> StateInt(ws::States& states, std::string_view key);

//! The user's own width of a column, from the map stored under StateKey(table, "width").
std::optional<double> SavedWidth(const std::optional<ws::Map>& widths, std::string_view column);

//! The user's column sets of a table (else the built-in ones) and the active set among them.
struct ActiveGridResult {
  std::optional<db::GridItem> active;
  std::optional<db::Grid> grid;
};
//! The active column set: the saved "grid" id (default the first set's), none when no set has it.
ActiveGridResult ActiveGrid(const web::Web& w, std::string_view table);

//! The request of a listing.
struct TableReq {
  std::string Table;
  //! A field to sort by: the current one turns the direction round, another sorts ascending.
  std::string Sort;
  //! "desc" or "asc" sets the direction.
  std::string SortDesc;
  bool NoCount = false;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  std::vector<db::FilterInfo> Filter;
  //! The calling module's restriction; never read from a request.
  db::GlobalFilter Global;
};
//! Reads the keys of a listing request (not Global).
void from_json(const nlohmann::ordered_json& j, TableReq& r);

//! One column of a listing as the client shows it.
struct TableColumn {
  std::string Title;
  std::string Name;
  //! The field's column type number.
  int Type = 0;
  //! Width in the client's units; the user's own width when set.
  double Width = 0;
  bool Sortable = false;
  bool Grid = false;
  std::string Link;
  std::vector<db::ComboItem> List;
  //! Filters on the column are echoed and remembered.
  bool Filter = false;
};
void to_json(nlohmann::ordered_json& j, const TableColumn& c);

//! A listing as the client shows it.
struct TableResp {
  std::string Title;
  std::vector<TableColumn> Columns;
  std::vector<std::vector<std::string>> Values;
  bool Mode = false;
  std::string Sort;
  bool SortDesc = false;
  std::int64_t Count = 0;
  std::int64_t PerPage = 0;
  std::int64_t Page = 0;
  std::int64_t Pages = 0;
  std::vector<db::FilterInfo> Filter;
  //! The user may not change the table.
  bool ReadOnly = false;
};
void to_json(nlohmann::ordered_json& j, const TableResp& r);

//! One page of a table for the request's user, with the user's remembered filter, sort order,
//! page size and column set; what was used is remembered again when the listing succeeds.
Result<TableResp> TableSelect(web::Web& w, const TableReq& req);
//! Route "api/dbtable".
Status DbTableApi(web::Web& w);

//! The values of a row for a card (every field that is not hidden), or the defaults of a new
//! record when id is empty. A missing row is the language text "notfoundrow".
Result<nlohmann::ordered_json> Row(web::Web& w, std::string_view table, std::string_view id);
//! The request of a card: card name and row id (empty for a new row).
struct FormReq {
  std::string Name;
  std::string ID;
};
void from_json(const nlohmann::ordered_json& j, FormReq& r);

//! A card with its controls (drop-down lists filled, titles translated) and the row's values.
Result<nlohmann::ordered_json> Form(web::Web& w, std::string_view name, std::string_view id);
//! Route "api/dbform".
Status DbFormApi(web::Web& w);
//! Route "api/dbrow".
Status DbRowApi(web::Web& w);
//! Route "api/dbselect": a page of rows by their display text for the link picker.
Status DbSelectApi(web::Web& w);

//! The request of a save: table, row id (empty or "0" for a new row) and the field values.
struct UpdateReq {
  std::string Table;
  std::string ID;
  nlohmann::ordered_json Values = nlohmann::ordered_json::object();
};
void from_json(const nlohmann::ordered_json& j, UpdateReq& r);

//! The request of a deletion: one row id, or a list of them when the id is empty.
struct DeleteReq {
  std::string Table;
  std::string ID;
  std::vector<std::string> List;
};
void from_json(const nlohmann::ordered_json& j, DeleteReq& r);

//! A row id of a request as written by the database: "" stays (a new row), anything else must be
//! a whole decimal number and is written without leading zeros ("01" names row 1).
Result<std::string> RowID(std::string_view id);
//! RowID of every id of a list; texts that are not numbers name no row and are left out.
std::vector<std::string> RowIDs(const std::vector<std::string>& list);

//! Uploaded files by form name, each list in the order of its parts.
using Uploads = std::map<std::string, std::vector<db::FileUpload>, std::less<>>;
//! The files of a multipart request; also used on public pages without a signed-in user.
Result<Uploads> UploadFiles(const web::Web& w);
//! Saves a row for the user (the change right on the table needed), with the files uploaded in
//! a multipart request; a user of a branch saves new rows into that branch. The id is read as a
//! number; the account creator keeps its group, branch, login and password, and the
//! administrators' group is not changed. Cached users the change touches are dropped. Gives the
//! row's id.
Result<std::string> DbUpdate(web::Web& w, std::string_view table, std::string_view id,
                             nlohmann::ordered_json values);
//! Deletes the row id, else the rows of the list, for the user (the change right needed). Ids are
//! read as numbers; the account creator and the administrators' group are never deleted.
Status DBDelete(web::Web& w, std::string_view table, std::string_view id,
                const std::vector<std::string>& list);
//! Route "api/dbupdate".
Status DbUpdateApi(web::Web& w);
//! Route "api/dbdelete".
Status DbDeleteApi(web::Web& w);

//! The workbook of a listing: sheet "Sheet1", the titles of the grid columns in row 1 (white on
//! green), one row per listed row below, combo ids shown by their titles.
Result<std::string> Table2Xlsx(const TableResp& table);
//! Route "api/dwnlist": every row of a table as the user lists it, as a workbook download.
Status DwnListApi(web::Web& w);

//! Route "api/grids": the user's column sets of a table and the columns to choose from.
Status GridsApi(web::Web& w);
//! Route "api/savegrid": stores the user's column sets and the active one.
Status SaveGridApi(web::Web& w);
//! Route "api/getstate": stored values of the user's state.
Status GetStateApi(web::Web& w);
//! Route "api/setstate": stores a value in the user's state.
Status SetStateApi(web::Web& w);

//! The module of the generic data API.
class Mod : public web::Module {
 public:
  //! Registers the POST routes below "api/" and the four GET routes.
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::api
