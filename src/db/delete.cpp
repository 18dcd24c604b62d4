// Deleting rows that no other row links to, together with their attached files.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/format.h"
#include "core/lang.h"
#include "db/rows.h"
#include "db/rows_detail.h"

namespace velmora::db {

namespace {

// Refuses the deletion while a row of another table links to one of the ids. Runs in the
// deleting transaction, so no link can appear between the check and the deletion.
Status CheckLinks(DB& db, Querier& tx, const Table& table, const std::vector<std::string>& ids) {
  // Each entry must be "table,field": exactly one comma with text on both sides, and both names
  // known to the schema. An entry "a,b" makes the query look in table a for rows whose field b
  // equals the id. A malformed or unknown entry fails the whole deletion instead of skipping its
  // check.
  for (const std::string& entry : table.Joined) {
    auto comma = entry.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == entry.size() ||
        entry.find(',', comma + 1) != std::string::npos) {
      return Failf("wrong joined %s", entry);
    }
    const Table* linking = db.TableSchema(std::string_view(entry).substr(0, comma));
    const Field* field =
        linking ? linking->GetField(std::string_view(entry).substr(comma + 1)) : nullptr;
    if (field == nullptr) return Failf("wrong joined %s", entry);
    const std::string sql =
        core::Sprintf("SELECT id FROM %s WHERE %s = ?", linking->Name, field->Name);
    for (const std::string& id : ids) {
      // No row is the good outcome here, and QueryText reports it as ErrorKind::NoRows. A found
      // row refuses the deletion and its id goes into the message; any other error is passed on.
      auto found = tx.QueryText(sql, {id});
      if (found) return Fail(core::GetPars("elink", id, linking->Name, *found));
      if (!found.error().Is(ErrorKind::NoRows)) return std::unexpected(found.error());
    }
  }
  return {};
}

}  // namespace

Status DeleteRow(DB& db, std::string_view table, std::string_view id) {
  return DeleteRows(db, table, {std::string(id)});
}

Status DeleteRows(DB& db, std::string_view table_name, const std::vector<std::string>& ids) {
  const Table* table = db.TableSchema(table_name);
  if (table == nullptr) return std::unexpected(detail::ErrRequest(table_name));
  if (ids.empty()) return {};

  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // From here on, an early return destroys the uncommitted transaction, which rolls everything
  // back.
  if (auto free = CheckLinks(db, *tx, *table, ids); !free) return free;

  Args args(ids.begin(), ids.end());
  std::string sql;
  if (ids.size() == 1) {
    sql = "DELETE FROM " + table->Name + " WHERE id = ? ";
  } else {
    // One mark per id, in the order of args: three ids give "?,?,?".
    std::string marks;
    for (std::size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
    sql = core::Sprintf("DELETE FROM %s WHERE id IN (%s)", table->Name, marks);
  }
  if (auto deleted = tx->Exec(sql, args); !deleted) return std::unexpected(deleted.error());

  bool has_files = std::any_of(table->Fields.begin(), table->Fields.end(),
                               [](const Field& f) { return f.IsFile(); });
  std::vector<detail::Removal> removals;
  std::unique_lock<std::shared_mutex> lock;
  if (has_files) {
    // Taken after the writer and held past the commit until the bytes are removed, so a file
    // delivery, which shares this mutex, can't run between the two steps.
    if (storage::Storage* files = db.Files()) lock = std::unique_lock(files->Mutex);
    for (const std::string& id : ids) {
      // The ids are gathered first and the cursor ends with the inner block, so no read of storage
      // is still open when DeleteFileRecord changes records through the same transaction.
      std::vector<std::string> storage_ids;
      {
        auto rows = tx->Query("SELECT id FROM storage WHERE tbl=? AND iditem=?", {table->Name, id});
        if (!rows) return std::unexpected(rows.error());
        while (true) {
          auto next = rows->Next();
          if (!next) return std::unexpected(next.error());
          if (!*next) break;
          storage_ids.push_back(rows->Text(0));
        }
      }
      for (const std::string& storage_id : storage_ids) {
        if (auto removed = detail::DeleteFileRecord(db, *tx, storage_id, &removals); !removed) {
          return removed;
        }
      }
    }
  }
  // A failed commit returns before RemoveBytes, so the gathered removals are dropped and no bytes
  // are touched.
  if (auto committed = tx->Commit(); !committed) return committed;
  // Bytes kept by themselves go only once their records are gone for good.
  detail::RemoveBytes(db, removals, "db.delete");
  // Released before the reload, which needs no files. InMemory runs without the transaction
  // because that has ended; an error from it doesn't undo the committed deletion.
  if (lock.owns_lock()) lock.unlock();
  return db.InMemory(*table);
}

}  // namespace velmora::db
