// The generic data operations other modules build on: listing a table for a user, reading a row
// or a card, saving and deleting rows with their uploaded files, and the workbook of a listing.
// The operations that read or write a table check the request user's rights on it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/db.h"
#include "db/filter.h"
#include "db/rows.h"
#include "web/web.h"
#include "ws/state_value.h"

namespace velmora::api {

//! The database of the request's workspace, opened on first use; an error without a workspace.
Result<db::DB*> Database(const web::Web& w);

//! The user's state key of a table's entry: "tables/" + table + "/" + name.
std::string StateKey(std::string_view table, std::string_view name);
//! The user's own width of a column, from the map stored under StateKey(table, "width").
std::optional<double> SavedWidth(const std::optional<ws::Map>& widths, std::string_view column);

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
  //! The id of the column set used (0: the table's own columns); not sent.
  std::int64_t GridID = 0;
};
void to_json(nlohmann::ordered_json& j, const TableResp& r);

//! One page of a table for the request's user (read access needed), with the user's remembered
//! filter, sort order, page size and column set where the request leaves them out. Writes
//! nothing: a caller that wants the view kept calls RememberView with the reply.
Result<TableResp> TableSelect(web::Web& w, const TableReq& req);
//! Stores in the user's state the view a listing used (sort, direction, page size, filter, column
//! set), so that the next listing of the table starts from it.
void RememberView(web::Web& w, std::string_view table, const TableResp& resp);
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
//! The workbook of a listing: sheet "Sheet1", the titles of the grid columns in row 1 (white on
//! green), one row per listed row below, combo ids shown by their titles.
Result<std::string> Table2Xlsx(const TableResp& table);
//! Turns a table's listing into what its screen shows before "api/dwnlist" writes it (the groups'
//! rights text into one text per rights slot).
using ExportShape = std::function<void(web::Web&, TableResp&)>;
//! Registers the export shape of a table; called by modules at start-up only, read without locks
//! while serving.
void SetExportShape(const std::string& table, ExportShape shape);

}  // namespace velmora::api
