// Records of attached files: their JSON form, listing, reading and removal.
#include <mutex>
#include <shared_mutex>

#include "core/json.h"
#include "core/log.h"
#include "db/rows.h"
#include "db/rows_detail.h"

namespace velmora::db {

namespace {

// Shared by the ordered and plain json overloads below. Assigning a fresh object first drops
// whatever j held. The hash key is left out when empty, which is the case for records listed by
// GetFiles, since its query does not read a hash.
template <class Json>
void FileToJson(Json& j, const FileStorage& f) {
  j = Json::object();
  j["id"] = f.ID;
  j["name"] = f.Name;
  j["size"] = f.Size;
  j["mime"] = f.Mime;
  j["preview"] = f.Preview;
  j["open"] = f.Open;
  if (!f.Hash.empty()) j["hash"] = f.Hash;
}

// Resets f before reading, so a reused object cannot keep values from an earlier decode when a key
// is missing. Open is taken from the JSON as sent, not worked out again from the MIME type.
template <class Json>
void FileFromJson(const Json& j, FileStorage& f) {
  f = FileStorage{};
  core::ReadKey(j, "id", f.ID);
  core::ReadKey(j, "name", f.Name);
  core::ReadKey(j, "size", f.Size);
  core::ReadKey(j, "mime", f.Mime);
  core::ReadKey(j, "preview", f.Preview);
  core::ReadKey(j, "open", f.Open);
  core::ReadKey(j, "hash", f.Hash);
}

// The NoRows kind lets a caller tell a missing record from a failed query without comparing
// message text.
Error FileNotFound() { return Error("File not found", ErrorKind::NoRows); }

Error NoStorage() { return Error("file storage is not open"); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileStorage& f) { FileToJson(j, f); }
void to_json(nlohmann::json& j, const FileStorage& f) { FileToJson(j, f); }
void from_json(const nlohmann::ordered_json& j, FileStorage& f) { FileFromJson(j, f); }
void from_json(const nlohmann::json& j, FileStorage& f) { FileFromJson(j, f); }

// Image and text types must match at the start, while "pdf" may stand anywhere: "image/png" and
// "application/pdf" pass, "application/zip" and an empty type do not. The comparison is
// case-sensitive.
bool CanOpen(std::string_view mime) {
  return mime.starts_with("image") || mime.starts_with("text") ||
         mime.find("pdf") != std::string_view::npos;
}

// Reads through tx when one is given, so the listing also sees rows that transaction has written
// but not yet committed. No matching row gives an empty vector, not an error.
Result<std::vector<FileStorage>> GetFiles(DB& db, std::string_view table, std::string_view field,
                                          std::string_view id, Querier* tx) {
  Querier& q = tx ? *tx : db;
  auto rows = q.Query(
      "SELECT id,name,size,mime,preview FROM storage WHERE tbl=? AND col=? AND iditem=? ORDER BY "
      "id",
      {table, field, id});
  if (!rows) return std::unexpected(rows.error());
  std::vector<FileStorage> files;
  while (true) {
    // Two layers to test: the outer result fails on a read error, the inner bool is false after
    // the last row. An error midway drops the files gathered so far.
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    FileStorage f;
    f.ID = rows->Int(0);
    f.Name = rows->Text(1);
    f.Size = rows->Int(2);
    f.Mime = rows->Text(3);
    f.Preview = rows->Int(4);
    // Not a stored column; it is derived from the MIME type on each listing, so a change to
    // CanOpen applies to existing records too.
    f.Open = CanOpen(f.Mime);
    files.push_back(std::move(f));
  }
  return files;
}

Result<StoredFile> GetFile(DB& db, std::string_view id, bool preview) {
  storage::Storage* files = db.Files();
  if (files == nullptr) return std::unexpected(NoStorage());
  // Taken before the row is read and held until the slice is open, so no holder of the exclusive
  // lock can change the storage between looking up the position and opening it.
  std::shared_lock lock(files->Mutex);
  auto row = db.QueryRow(
      "SELECT unit,offset,size,name,mime,tbl,preview,iditem FROM storage WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(FileNotFound());
  // Indexes follow the SELECT list, where preview is 6 and iditem is 7; a change to the column
  // order must be repeated here. Text that does not parse as a number counts as 0.
  const std::vector<std::string>& r = **row;
  std::int64_t unit = detail::ParseInt(r[0]).value_or(0);
  std::int64_t offset = detail::ParseInt(r[1]).value_or(0);
  std::int64_t size = detail::ParseInt(r[2]).value_or(0);
  std::int64_t preview_size = detail::ParseInt(r[6]).value_or(0);
  std::int64_t storage_id = detail::ParseInt(id).value_or(0);

  StoredFile out;
  out.File.Name = r[3];
  out.File.Mime = r[4];
  out.Table = r[5];
  out.ID = r[7];
  // The thumbnail lies directly behind the file's own bytes. With offset 1000, size 500 and
  // preview 80, the file is read from 1000 for 500 bytes and the thumbnail from 1500 for 80.
  std::int64_t from = preview ? offset + size : offset;
  std::int64_t length = preview ? preview_size : size;
  out.File.Size = length;
  // A file stored without thumbnail has an empty preview, not a read error.
  if (length > 0) {
    // Records are only ever appended to their file, so the open file keeps these bytes after
    // the lock is let go, and a removed file stays readable through it.
    auto slice = files->OpenSlice(unit, storage_id, from, length);
    if (!slice) return std::unexpected(slice.error());
    out.File.Source = std::move(*slice);
  }
  return out;
}

Status DeleteFile(DB& db, Querier& tx, std::string_view id) {
  return detail::DeleteFileRecord(db, tx, id, nullptr);
}

namespace detail {

// Disposes of the bytes in one of three ways, then deletes the row. Both SQL writes go through tx,
// so the delstorage entry and the row deletion commit or roll back together.
Status DeleteFileRecord(DB& db, Querier& tx, std::string_view id, std::vector<Removal>* later) {
  auto row = tx.QueryRow("SELECT name,unit,offset,size,preview FROM storage WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(FileNotFound());
  const std::vector<std::string>& r = **row;
  std::int64_t storage_id = ParseInt(id).value_or(0);
  std::int64_t unit = ParseInt(r[1]).value_or(0);
  if (unit != 0 && unit != storage::CloudUnit) {
    // The bytes stay inside their unit; the list records where they lie.
    auto listed = tx.Exec(
        "INSERT INTO delstorage (idfile,name,unit,offset,size,preview) VALUES (?,?,?,?,?,?)",
        {storage_id, r[0], unit, ParseInt(r[2]).value_or(0), ParseInt(r[3]).value_or(0),
         ParseInt(r[4]).value_or(0)});
    if (!listed) return std::unexpected(listed.error());
  } else if (later != nullptr) {
    // Only noted here; the storage is not touched until the caller hands the list to RemoveBytes.
    later->push_back({unit, storage_id});
  } else {
    storage::Storage* files = db.Files();
    if (files == nullptr) return std::unexpected(NoStorage());
    // A failure returns before the DELETE below, so the record is not dropped while its bytes
    // could not be removed.
    if (auto removed = files->DeleteFile(unit, storage_id); !removed) return removed;
  }
  auto deleted = tx.Exec("DELETE FROM storage WHERE id = ?", {id});
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

// Has no way to report failure to its caller: each failed removal is logged under the given
// function name and the loop goes on with the next one. Without an open storage, every entry is
// logged as failed.
void RemoveBytes(DB& db, const std::vector<Removal>& removals, std::string_view function) {
  storage::Storage* files = db.Files();
  for (const Removal& r : removals) {
    Status removed = files ? files->DeleteFile(r.Unit, r.ID) : Status(std::unexpected(NoStorage()));
    if (!removed) core::ErrFunc(function, removed.error().Message());
  }
}

}  // namespace detail

}  // namespace velmora::db
