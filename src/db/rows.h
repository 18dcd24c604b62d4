// Generic rows of any schema table: listings with filters, sorting and paging; one row read for a
// card; link values given as text; inserts and updates with attached files; deletions and the
// records of attached files.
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
#include "core/spool.h"
#include "db/base.h"
#include "db/db.h"
#include "db/filter.h"

namespace velmora::db {

// --- Listings ---

//! One column of a listing: a field name of the table.
struct Column {
  //! Field name.
  std::string Name;
};

//! The server's own condition, which restricts every branch of a listing's filter.
struct GlobalFilter {
  //! An SQL column expression such as "t.branch"; set by server code only, never from a request.
  std::string Column;
  //! The value the column must equal (a bound argument).
  Arg Value;
};
//! The restriction to rows of the branch (the table's own "branch" column).
GlobalFilter OwnBranch(Arg branch);
//! The restriction to rows whose first linked record belongs to the branch.
GlobalFilter LinkedBranch(Arg branch);

//! What a listing asks for.
struct TableOptions {
  //! Columns in display order; each must be a field of the table.
  std::vector<Column> Columns;
  //! Client filters, joined by AND or OR (FilterInfo::Prev).
  std::vector<FilterInfo> Filter;
  //! The server's condition; unused when its Column is empty.
  GlobalFilter Global;
  //! A field name, optionally followed by " DESC"; any other text sorts by id.
  std::string Sort;
  //! Rows per page; 0 (or less) means 25.
  std::int64_t PerPage = 0;
  //! 1-based page; 0 (or less) means 1.
  std::int64_t Page = 0;
  //! Every matching row, without counting or paging.
  bool NoCount = false;
  //! Echo every applied filter, not only those on fields with the flag filter.
  bool Grids = false;
};

//! The paging of a listing and the filters it echoes.
struct TableResult {
  //! Matching rows (the page size with NoCount).
  std::int64_t Count = 0;
  //! Page size used.
  std::int64_t PerPage = 0;
  //! Page given, lowered to Pages (0 when nothing matches).
  std::int64_t Page = 0;
  //! Number of pages.
  std::int64_t Pages = 0;
  //! The applied filters that are echoed, with Raw as compared.
  std::vector<FilterInfo> Filter;
};

//! The rows of a listing (texts, one per requested column) and its paging.
struct TableList {
  //! Rows in order, each a list of display texts in column order.
  std::vector<std::vector<std::string>> Rows;
  //! Paging and echoed filters.
  TableResult Info;
};

//! Lists the rows of a table: link columns by the display text of the linked row, utime, money
//! and date values in display form, long texts cut to 128 characters and "...". Fails with the
//! language text "erequest" for an unknown table or column; SQL errors are returned unchanged.
Result<TableList> QueryTable(DB& db, std::string_view table, const TableOptions& options);

//! The select item and join that show link column `column` by the display text of its target.
struct LinkSelect {
  //! "IFNULL(<display>, '') as <column><n>".
  std::string Select;
  //! "LEFT JOIN <target> as j<n> ..." with any second-level joins.
  std::string Join;
};

//! The display of a link column to `target` as join number n; nothing when the target has no
//! linked field (the raw id is shown then); "erequest" for an unknown target.
Result<std::optional<LinkSelect>> GetSelect(const Base& base, std::string_view target,
                                            std::string_view column, int n);

// --- One row ---

//! A row read for a card: field name to value (see GetRow).
using RowMap = nlohmann::ordered_json;

//! Reads the named fields of one row, in the given order: numbers as numbers, link fields as
//! the display text of the linked row (as the id when the target has no linked field), money
//! and date in display form, files as a list of FileStorage records (absent when none). A
//! missing row or empty id is ErrorKind::NoRows; an unknown table or name is "erequest".
Result<RowMap> GetRow(DB& db, std::string_view table, std::string_view id,
                      const std::vector<std::string>& names);

//! Every column of a row by column name, as raw texts; ErrorKind::NoRows when missing.
Result<std::map<std::string, std::string, std::less<>>> GetByID(DB& db, std::string_view table,
                                                                std::string_view id,
                                                                Querier* tx = nullptr);
//! One column of a row as an integer; ErrorKind::NoRows when missing; "erequest" for a table or
//! column that the schema does not have.
Result<std::int64_t> GetInt64ByID(DB& db, std::string_view table, std::string_view column,
                                  std::string_view id, Querier* tx = nullptr);
//! One column of a row as raw text; like GetInt64ByID otherwise.
Result<std::string> GetStrByID(DB& db, std::string_view table, std::string_view column,
                               std::string_view id, Querier* tx = nullptr);

//! Resolves the value of link field `field` into the id of a row of its target, in the
//! transaction: an existing id gives itself; otherwise the row whose first linked field equals
//! the text; otherwise, unless no_create, a new row with that text (a memory table it lands in
//! is added to `memtables` for reloading after the commit). 0: no such row. Fails with
//! "undefined linked in %s" when the target has no linked field.
Result<std::int64_t> EditLink(DB& db, const Field& field, std::string_view value, Querier& tx,
                              bool no_create, std::vector<const Table*>& memtables);

// --- Updates ---

//! An uploaded file.
struct FileUpload {
  //! File name as uploaded.
  std::string Name;
  //! Bytes of the file.
  std::int64_t Size = 0;
  //! Content type as uploaded.
  std::string Mime;
  //! Content.
  std::string Bytes;
  //! The content when it is a stretch of an open file instead (a spooled upload, a stored file
  //! being read); Bytes is then empty.
  core::FileSlice Source;
};

//! How Update runs.
struct UpdateOptions {
  //! Uploads to attach, by file field name; names that are not file fields are ignored.
  std::map<std::string, std::vector<FileUpload>, std::less<>> Files;
  //! The caller's transaction, or null for one of Update's own.
  db::Tx* Tx = nullptr;
  //! Inside a caller's transaction, the update runs in a savepoint of its own so that a failure
  //! takes back only its part. A caller that rolls its whole transaction back whenever an update
  //! fails can leave it out (each savepoint also makes the full-text index write out what it
  //! holds); what the failed update wrote then stays until that rollback.
  bool Savepoint = true;
};

//! Inserts (id empty or "0") or updates one row from a JSON object of field values and attaches
//! uploads; gives the row's id. Texts are read from their display form (links by id or display
//! text, money, DD.MM.YYYY dates), `now` fields given 0 or "" get the current time, file field
//! values (lists of FileStorage) delete the records whose name is empty. Nothing is written when
//! it fails: its own transaction, or its part of the caller's, is rolled back (without
//! UpdateOptions::Savepoint that part waits for the caller's rollback; files' bytes go at once).
Result<std::string> Update(DB& db, std::string_view table, std::string_view id,
                           const nlohmann::ordered_json& values, const UpdateOptions& options = {});

// --- Deletions and file records ---

//! Deletes one row and its files; refused with the language text "elink" while another row
//! links to it.
Status DeleteRow(DB& db, std::string_view table, std::string_view id);
//! Deletes rows and their files in one transaction; nothing is deleted when any one of them is
//! linked from another row.
Status DeleteRows(DB& db, std::string_view table, const std::vector<std::string>& ids);

//! An attached file as the client sees it (a storage row).
struct FileStorage {
  //! Storage row id.
  std::int64_t ID = 0;
  //! File name; empty in an update asks for the file to be deleted.
  std::string Name;
  //! Bytes of the file (after picture reduction).
  std::int64_t Size = 0;
  //! Content type.
  std::string Mime;
  //! Bytes of the thumbnail stored after the file; 0 when none.
  std::int64_t Preview = 0;
  //! The browser can show it itself (image, text or PDF).
  bool Open = false;
  //! Access key for public pages; left out of JSON when empty.
  std::string Hash;
  //! Equal when every field is equal.
  bool operator==(const FileStorage&) const = default;
};
//! {"id","name","size","mime","preview","open","hash"}; "hash" only when set.
void to_json(nlohmann::ordered_json& j, const FileStorage& f);
//! The same for plain json.
void to_json(nlohmann::json& j, const FileStorage& f);
//! Reads the keys above; missing or null keys keep defaults, other mismatches throw.
void from_json(const nlohmann::ordered_json& j, FileStorage& f);
//! The same for plain json.
void from_json(const nlohmann::json& j, FileStorage& f);

//! True for content types the browser shows itself: "image..." or "text...", or any with "pdf".
bool CanOpen(std::string_view mime);

//! The files of a row's file field, by storage id; empty when none.
Result<std::vector<FileStorage>> GetFiles(DB& db, std::string_view table, std::string_view field,
                                          std::string_view id, Querier* tx = nullptr);

//! A stored file with its owner.
struct StoredFile {
  //! Name, type, size and bytes (of the thumbnail with the preview flag).
  FileUpload File;
  //! The owner's table.
  std::string Table;
  //! The owner's row id.
  std::string ID;
};

//! Opens a file (or its thumbnail) under the storage lock for reading, its bytes left in the
//! file (File.Source); "File not found" when no record has the id. A file without thumbnail
//! gives an empty preview.
Result<StoredFile> GetFile(DB& db, std::string_view id, bool preview);

//! Removes one file record in the transaction: a packed file is listed in delstorage, a file
//! kept by itself (or a cloud copy) is removed at once. The caller holds the storage lock for
//! writing. "File not found" when no record has the id.
Status DeleteFile(DB& db, Querier& tx, std::string_view id);

}  // namespace velmora::db
