// Creating, opening and upgrading workspace databases from the schema.
#include <algorithm>

#include "core/format.h"
#include "db/db.h"
#include "db/search.h"

namespace velmora::db {

std::string GetSqlType(const Field& field) {
  if (field.Name == "id") return "INTEGER PRIMARY KEY AUTOINCREMENT";
  switch (field.ColType) {
    case TypeStr:
      return core::Sprintf(
          field.IsChar() ? "CHAR(%d) NOT NULL DEFAULT ''" : "VARCHAR(%d) NOT NULL DEFAULT ''",
          field.Size);
    case TypeInt:
    case TypeUTime:
    case TypeLink:
    case TypeBool:
    case TypeMoney:
    case TypeCombo:
    case TypeCheck:
      return "INTEGER NOT NULL DEFAULT 0";
    case TypeText:
      return "TEXT NOT NULL DEFAULT ''";
    case TypeNum:
      return "NUMERIC NOT NULL DEFAULT 0";
    case TypeDate:
      return "CHAR(8) NOT NULL DEFAULT ''";
    default:
      return "";
  }
}

Result<bool> IsEmptyBase(Querier& q) {
  auto count = q.QueryInt("SELECT count(*) FROM sqlite_master");
  if (!count) return std::unexpected(count.error());
  return *count == 0;
}

Result<bool> IsExistTable(Querier& q, std::string_view table) {
  auto count =
      q.QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {table});
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

// Table, column and index names and the initial rows come from the built-in schema only.
Status CreateTable(Tx& tx, const Table& table) {
  std::vector<std::string> columns;
  for (const Field& field : table.Fields) {
    if (field.IsFile()) continue;
    columns.push_back(field.Name + " " + GetSqlType(field));
  }
  if (auto done = tx.Exec("CREATE TABLE " + table.Name + " ( " + core::Join(columns, ",") + ")");
      !done) {
    return std::unexpected(done.error());
  }
  for (const Index& index : table.Indexes) {
    std::string sql = "CREATE INDEX " + table.Name + "_" + index.Name + " ON " + table.Name +
                      " ( " + core::Join(index.Columns, ",") + ")";
    if (auto done = tx.Exec(sql); !done) return std::unexpected(done.error());
  }
  if (!table.ValNames.empty() && !table.Values.empty()) {
    std::string sql =
        "INSERT INTO " + table.Name + " (" + table.ValNames + ") VALUES " + table.Values;
    if (auto done = tx.Exec(sql); !done) return std::unexpected(done.error());
  }
  return {};
}

Status UpdateTable(Tx& tx, const Table& table) {
  auto exists = IsExistTable(tx, table.Name);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return CreateTable(tx, table);
  if (table.Fields.empty() || table.Fields.front().Name != "id") return {};

  std::vector<std::string> names;
  {
    // The cursor must be gone before ALTER TABLE touches the same table.
    auto rows = tx.Query("SELECT * FROM " + table.Name + " WHERE id=0");
    if (!rows) return std::unexpected(rows.error());
    names = rows->Names();
  }
  for (const Field& field : table.Fields) {
    if (field.IsFile() || std::find(names.begin(), names.end(), field.Name) != names.end()) {
      continue;
    }
    std::string sql =
        "ALTER TABLE  " + table.Name + " ADD COLUMN " + field.Name + " " + GetSqlType(field);
    if (auto done = tx.Exec(sql); !done) return std::unexpected(done.error());
  }
  return {};
}

namespace {

// Indexes made when a workspace is opened, as they are no part of the schema's tables: each
// for a read that runs with every message, made only when its table has the columns.
struct ReadIndex {
  const char* table;
  std::vector<const char*> columns;
  std::string_view sql;
};

const std::vector<ReadIndex>& ReadIndexes() {
  static const std::vector<ReadIndex> indexes = {
      // The operators' messages of each ticket: who answered last and how many answers a
      // ticket has are read from it without walking the customer's messages in between.
      {"topics",
       {"ticket", "userid"},
       "CREATE INDEX IF NOT EXISTS topics_answers ON topics (ticket) WHERE userid != 0"},
      // The tickets of each Telegram chat: a customer's message finds the chat's open ticket
      // among the chat's own few, where the state index needs a list of the states asked for
      // for every message. None of its columns changes with a message, so storing one writes
      // nothing to it.
      {"tickets",
       {"chatid", "botid"},
       "CREATE INDEX IF NOT EXISTS tickets_chat ON tickets (chatid, botid)"},
  };
  return indexes;
}

// Indexes that earlier versions made when a workspace was opened and this one does not keep.
// The chats' index with the latest activity in it had its entry moved by every message.
constexpr std::string_view kRetiredIndexes[] = {"tickets_chats"};

Status EnsureReadIndexes(DB& db) {
  for (std::string_view name : kRetiredIndexes) {
    if (auto dropped = db.Exec(core::Sprintf("DROP INDEX IF EXISTS %s", name)); !dropped)
      return std::unexpected(dropped.error());
  }
  for (const ReadIndex& index : ReadIndexes()) {
    const Table* table = db.TableSchema(index.table);
    if (!table || !std::all_of(index.columns.begin(), index.columns.end(),
                               [&](const char* c) { return table->GetField(c) != nullptr; })) {
      continue;
    }
    if (auto made = db.Exec(index.sql); !made) return std::unexpected(made.error());
  }
  return {};
}

}  // namespace

Result<bool> DB::IsEmptyBase() { return db::IsEmptyBase(*this); }

Result<bool> DB::IsExistTable(std::string_view table, Querier* tx) {
  return db::IsExistTable(tx ? *tx : *this, table);
}

Status DB::Create(std::string_view driver, const std::filesystem::path& path,
                  const std::filesystem::path& storage_dir, const Base* base) {
  auto db = OpenDB(driver, path, base);
  if (!db) return std::unexpected(db.error());
  auto empty = (*db)->IsEmptyBase();
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) return Failf("db is not empty %s", path.string());

  auto tx = (*db)->Begin();
  if (!tx) return std::unexpected(tx.error());
  for (const Table& table : (*db)->base_->Tables) {
    if (auto created = CreateTable(*tx, table); !created) return created;
  }
  auto version = tx->Exec("INSERT INTO settings (name, value) VALUES ( 'version', ?)",
                          {(*db)->base_->Version});
  if (!version) return std::unexpected(version.error());
  if (auto committed = tx->Commit(); !committed) return committed;
  (*db)->Close();
  return {};
}

Result<std::unique_ptr<DB>> DB::Open(std::string_view driver, const std::filesystem::path& path,
                                     const std::filesystem::path& storage_dir, const Base* base) {
  auto db = OpenDB(driver, path, base);
  if (!db) return std::unexpected(db.error());
  auto files = storage::Storage::Open(storage_dir);
  if (!files) return std::unexpected(files.error());
  (*db)->files_ = std::move(*files);
  auto empty = (*db)->IsEmptyBase();
  if (!empty) return std::unexpected(empty.error());
  if (*empty) return Failf("empty db %s", path.string());
  {
    std::unique_lock lock((*db)->mut_);
    (*db)->memtables_.clear();
  }
  if (auto updated = (*db)->UpdateVersion(); !updated) return std::unexpected(updated.error());
  // The search index is derived data: built here when missing or left half-made.
  if (auto indexed = EnsureSearchIndex(**db); !indexed) return std::unexpected(indexed.error());
  if (auto made = EnsureReadIndexes(**db); !made) return std::unexpected(made.error());
  for (const Table& table : (*db)->base_->Tables) {
    if (auto loaded = (*db)->InMemory(table); !loaded) return std::unexpected(loaded.error());
  }
  return db;
}

Result<VersionCheck> DB::CheckVersion(const Base& base, std::string_view setting) {
  std::int64_t version = SettingInt(setting);
  if (version == 0) return VersionCheck{false, true, 0};
  if (version > base.Version) {
    return Failf("db version [%d] > schema version [%d]", version, base.Version);
  }
  return VersionCheck{version == base.Version, false, version};
}

Status DB::UpdateVersion() {
  auto check = CheckVersion(*base_, "version");
  if (!check) return std::unexpected(check.error());
  if (check->Zero) return Fail("zero db version");
  if (check->Equal) return {};

  auto tx = Begin();
  if (!tx) return std::unexpected(tx.error());
  for (const Table& table : base_->Tables) {
    if (auto updated = UpdateTable(*tx, table); !updated) return updated;
  }
  auto stored = tx->Exec("UPDATE settings SET value=? WHERE name=?", {base_->Version, "version"});
  if (!stored) return std::unexpected(stored.error());
  return tx->Commit();
}

}  // namespace velmora::db
