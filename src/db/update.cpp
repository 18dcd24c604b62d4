// Inserting and updating one row from field values, with attached files and their removal.
#include <algorithm>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "core/format.h"
#include "core/lang.h"
#include "db/rows.h"
#include "db/rows_detail.h"
#include "storage/images.h"
#include "sys/text.h"

namespace velmora::db {

namespace {

using Json = nlohmann::ordered_json;

//! Longer side of a stored picture and of its thumbnail, in pixels.
constexpr int kPictureSide = 2000;
constexpr int kThumbnailSide = 100;
//! Reduced pictures at or above this size get no thumbnail.
constexpr std::size_t kThumbnailLimit = 6000000;
//! A JPEG upload spooled to disk is read into memory for its reduction only up to this size; a
//! larger one is stored as it came, like a file that does not decode.
constexpr std::int64_t kPictureLoadLimit = 32 << 20;

constexpr std::string_view kNoValues = "no values for insert/update";

// Makes one update all-or-nothing inside a caller's transaction.
constexpr std::string_view kSavepoint = "SAVEPOINT update_row";
constexpr std::string_view kSavepointRollback = "ROLLBACK TO update_row";
constexpr std::string_view kSavepointRelease = "RELEASE update_row";

bool ZeroWhenNull(ColumnType type) {
  switch (type) {
    case TypeInt:
    case TypeUTime:
    case TypeLink:
    case TypeBool:
    case TypeNum:
    case TypeMoney:
    case TypeCombo:
    case TypeCheck:
      return true;
    default:
      return false;
  }
}

// A value as text, the way the `now` rule reads it.
std::string Printed(const Arg& arg) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      arg.Get());
}

Error NotFoundRow(std::string_view id) {
  return Error(core::GetPars("notfoundrow", id), ErrorKind::NoRows);
}

// What one update did outside the database, to finish or undo after the transaction ends.
struct Work {
  // Files written by this update: their bytes go when the update fails.
  std::vector<detail::Removal> written;
  // Bytes of dropped files kept by themselves: they go once the update holds.
  std::vector<detail::Removal> dropped;
  // Memory tables into which a link text added a row.
  std::vector<const Table*> created;
  // The storage lock, taken when the update touches files and held to its end.
  std::unique_lock<std::shared_mutex> lock;
};

// The stored form of one field's value.
Result<Arg> StoredValue(DB& db, Querier& tx, const Field& field, const Json& value, std::time_t now,
                        Work& work) {
  if (field.IsReq() &&
      (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))) {
    return Failf("%s is empty", field.Title);
  }
  Arg arg;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    switch (field.ColType) {
      case TypeLink:
        if (text.empty() || text == "0") {
          arg = std::int64_t{0};
        } else {
          auto id = EditLink(db, field, text, tx, !field.IsEditable(), work.created);
          if (!id) return std::unexpected(id.error());
          // A text that names no row is refused rather than stored in the id column.
          if (*id == 0) return std::unexpected(NotFoundRow(text));
          arg = *id;
        }
        break;
      case TypeMoney:
        arg = sys::MoneyShift(text, static_cast<int>(field.Size));
        break;
      case TypeDate:
        if (text.size() > 8) {
          auto ymd = detail::ParseDMY(text);
          if (!ymd) return Failf("parsing date \"%s\": expected DD.MM.YYYY", text);
          arg = *ymd;
        } else {
          arg = text;
        }
        break;
      case TypeStr:
        // A short text keeps to its declared size: cut, never refused, so that nothing a
        // customer sent is lost over a long line.
        arg = std::string(field.Size > 0 ? sys::CutRunes(text, static_cast<std::size_t>(field.Size))
                                         : std::string_view(text));
        break;
      default:
        arg = text;
    }
  } else if (value.is_null()) {
    arg = ZeroWhenNull(field.ColType) ? Arg(std::int64_t{0}) : Arg(std::string());
  } else if (value.is_boolean()) {
    arg = value.get<bool>();
  } else if (value.is_number_integer() && !value.is_number_unsigned()) {
    arg = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return Failf("wrong value for %s", field.Name);
    arg = static_cast<std::int64_t>(n);
  } else if (value.is_number_float()) {
    arg = value.get<double>();
  } else {
    return Failf("wrong value for %s", field.Name);
  }

  if (field.IsNow()) {
    std::string printed = Printed(arg);
    if (printed.empty() || printed == "0") {
      if (field.ColType == TypeUTime) arg = static_cast<std::int64_t>(now);
      if (field.ColType == TypeDate) arg = detail::DateOf(now);
    }
  }
  return arg;
}

// Deletes the records of a file field value whose name is empty. Only files of this very row
// and field are touched: the ids come from the client.
Status DropFiles(DB& db, Querier& tx, const Table& table, const Field& field, std::int64_t row_id,
                 const Json& value, Work& work) {
  std::vector<FileStorage> records;
  try {
    if (!value.is_array()) return {};
    records = value.get<std::vector<FileStorage>>();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  const std::string owner = std::to_string(row_id);
  for (const FileStorage& record : records) {
    if (!record.Name.empty()) continue;
    const std::string id = std::to_string(record.ID);
    auto row = tx.QueryRow("SELECT tbl,col,iditem FROM storage WHERE id = ?", {id});
    if (!row) return std::unexpected(row.error());
    if (!*row || (**row)[0] != table.Name || (**row)[1] != field.Name || (**row)[2] != owner) {
      return Fail("File not found", ErrorKind::NoRows);
    }
    if (auto deleted = detail::DeleteFileRecord(db, tx, id, &work.dropped); !deleted) {
      return deleted;
    }
  }
  return {};
}

// Stores the uploads of one file field: pictures reduced with a thumbnail appended, a storage
// row each, the bytes in the unit storage.
Status AttachFiles(Querier& tx, storage::Storage& files, const Table& table, const Field& field,
                   std::int64_t row_id, const std::vector<FileUpload>& uploads, Work& work) {
  std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(field.Size, 1));
  for (std::size_t i = 0; i < uploads.size() && i < limit; ++i) {
    const FileUpload& upload = uploads[i];
    std::string picture;
    std::string loaded;
    std::string_view bytes = upload.Bytes;
    std::int64_t size =
        upload.Source ? upload.Source.length : static_cast<std::int64_t>(upload.Bytes.size());
    std::int64_t preview = 0;
    std::optional<std::string> reduced;
    if (upload.Mime.find("jpeg") != std::string::npos &&
        (!upload.Source || size <= kPictureLoadLimit)) {
      if (upload.Source) {
        auto read = upload.Source.ReadAll();
        if (!read) return std::unexpected(read.error());
        loaded = std::move(*read);
        bytes = loaded;
      }
      // A file that only claims to be a JPEG is kept as it came, without a thumbnail.
      if (auto r = storage::Resize(bytes, kPictureSide)) reduced = std::move(*r);
    }
    if (reduced) {
      picture = std::move(*reduced);
      size = static_cast<std::int64_t>(picture.size());
      if (picture.size() < kThumbnailLimit) {
        auto thumbnail = storage::Resize(picture, kThumbnailSide);
        if (!thumbnail) return std::unexpected(thumbnail.error());
        preview = static_cast<std::int64_t>(thumbnail->size());
        picture += *thumbnail;
      }
      bytes = picture;
    }
    auto inserted = tx.Exec(
        "INSERT INTO storage (tbl,col,iditem,name,size,modtime,mime,preview) VALUES "
        "(?,?,?,?,?,?,?,?)",
        {table.Name, field.Name, row_id, upload.Name, size,
         static_cast<std::int64_t>(std::time(nullptr)), upload.Mime, preview});
    if (!inserted) return std::unexpected(inserted.error());
    std::int64_t storage_id = inserted->LastID;
    // An upload spooled to disk goes to the storage from its file unless it was read above.
    auto placed = upload.Source && !reduced && loaded.empty()
                      ? files.AddFile(storage_id, upload.Source)
                      : files.AddFile(storage_id, bytes, preview);
    if (!placed) return std::unexpected(placed.error());
    work.written.push_back({placed->Unit, storage_id});
    if (placed->Unit > 0) {
      auto updated = tx.Exec("UPDATE storage SET unit = ?, offset = ? WHERE id = ?",
                             {placed->Unit, placed->Offset, storage_id});
      if (!updated) return std::unexpected(updated.error());
    }
  }
  return {};
}

// Everything that runs inside the transaction; gives the row id.
Result<std::string> Write(DB& db, Querier& tx, const Table& table, std::string_view id,
                          const Json& values, const UpdateOptions& options, Work& work) {
  const bool insert = id.empty() || id == "0";
  const std::time_t now = std::time(nullptr);

  std::string columns;
  std::string marks;
  Args args;
  std::vector<std::pair<const Field*, const Json*>> file_values;
  if (values.is_object()) {
    for (const Field& field : table.Fields) {
      if (field.Name == "id") continue;
      auto it = values.find(field.Name);
      if (it == values.end()) continue;
      if (field.IsFile()) {
        // Only a list can name files to drop; anything else is no value at all.
        if (it->is_array() && !it->empty()) file_values.emplace_back(&field, &*it);
        continue;
      }
      auto arg = StoredValue(db, tx, field, *it, now, work);
      if (!arg) return std::unexpected(arg.error());
      if (!args.empty()) {
        columns += ",";
        marks += ",";
      }
      columns += insert ? field.Name : field.Name + " = ?";
      marks += "?";
      args.push_back(std::move(*arg));
    }
  }
  bool uploads = std::any_of(table.Fields.begin(), table.Fields.end(), [&](const Field& f) {
    auto it = options.Files.find(f.Name);
    return f.IsFile() && it != options.Files.end() && !it->second.empty();
  });
  if (args.empty() && !uploads && file_values.empty()) return Fail(std::string(kNoValues));

  storage::Storage* files = nullptr;
  if (uploads || !file_values.empty()) {
    files = db.Files();
    if (files == nullptr) return Fail("file storage is not open");
    work.lock = std::unique_lock(files->Mutex);
  }

  std::int64_t row_id = 0;
  if (insert) {
    std::string sql =
        args.empty() ? "INSERT INTO " + table.Name + " DEFAULT VALUES"
                     : core::Sprintf("INSERT INTO %s (%s) VALUES (%s)", table.Name, columns, marks);
    auto inserted = tx.Exec(sql, args);
    if (!inserted) return std::unexpected(inserted.error());
    row_id = inserted->LastID;
  } else {
    // An id that names no row must not report success (nor collect files for nothing).
    auto existing = tx.QueryInt("SELECT id FROM " + table.Name + " WHERE id=?", {id});
    if (!existing) {
      if (existing.error().Is(ErrorKind::NoRows)) return std::unexpected(NotFoundRow(id));
      return std::unexpected(existing.error());
    }
    row_id = *existing;
    if (!args.empty()) {
      args.push_back(row_id);
      auto updated =
          tx.Exec(core::Sprintf("UPDATE %s SET %s WHERE id=?", table.Name, columns), args);
      if (!updated) return std::unexpected(updated.error());
    }
  }

  for (const auto& [field, value] : file_values) {
    if (auto dropped = DropFiles(db, tx, table, *field, row_id, *value, work); !dropped) {
      return std::unexpected(dropped.error());
    }
  }
  for (const Field& field : table.Fields) {
    if (!field.IsFile()) continue;
    auto it = options.Files.find(field.Name);
    if (it == options.Files.end() || it->second.empty()) continue;
    if (auto attached = AttachFiles(tx, *files, table, field, row_id, it->second, work);
        !attached) {
      return std::unexpected(attached.error());
    }
  }
  return insert ? std::to_string(row_id) : std::string(id);
}

}  // namespace

Result<std::string> Update(DB& db, std::string_view table_name, std::string_view id,
                           const Json& values, const UpdateOptions& options) {
  const Table* table = db.TableSchema(table_name);
  if (table == nullptr) return std::unexpected(detail::ErrRequest(table_name));

  std::optional<Tx> own;
  Tx* tx = options.Tx;
  const bool savepoint = tx != nullptr && options.Savepoint;
  if (tx == nullptr) {
    auto begun = db.Begin();
    if (!begun) return std::unexpected(begun.error());
    own.emplace(std::move(*begun));
    tx = &*own;
  } else if (savepoint) {
    if (auto saved = tx->Exec(kSavepoint); !saved) return std::unexpected(saved.error());
  }

  Work work;
  auto written = Write(db, *tx, *table, id, values, options, work);
  Status ended;
  if (written) {
    ended = own ? own->Commit() : Status();
    if (savepoint) {
      if (auto released = tx->Exec(kSavepointRelease); !released) {
        ended = std::unexpected(released.error());
      }
    }
  }
  if (!written || !ended) {
    if (own) {
      if (own->Active()) (void)own->Rollback();
    } else if (savepoint) {
      (void)tx->Exec(kSavepointRollback);
      (void)tx->Exec(kSavepointRelease);
    }
    // Packed bytes cannot leave their unit; files kept by themselves go with their records.
    std::vector<detail::Removal> orphans;
    for (const detail::Removal& r : work.written) {
      if (r.Unit == 0 || r.Unit == storage::CloudUnit) orphans.push_back(r);
    }
    detail::RemoveBytes(db, orphans, "db.update");
    return std::unexpected(written ? ended.error() : written.error());
  }
  detail::RemoveBytes(db, work.dropped, "db.update");
  if (work.lock.owns_lock()) work.lock.unlock();

  // A caller's transaction is still open: the copies are read inside it.
  Querier* reload_in = own ? nullptr : tx;
  for (const Table* created : work.created) {
    if (auto loaded = db.InMemory(*created, reload_in); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  if (auto loaded = db.InMemory(*table, reload_in); !loaded) return std::unexpected(loaded.error());
  return written;
}

}  // namespace velmora::db
