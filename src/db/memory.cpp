// Memory copies of small tables and the settings key-value store.
#include <charconv>

#include "core/format.h"
#include "db/db.h"

namespace velmora::db {

// Rebuilds the whole copy of one table from the database. Tables not marked as memory, or not in
// the schema, are a successful no-op, so callers need not check first.
Status DB::InMemory(const Table& table, Querier* tx) {
  if (!table.IsMemory) return {};
  // The copy points into the schema, which outlives every database.
  const Table* schema = base_->Schema(table.Name);
  if (schema == nullptr) return {};
  std::unique_lock lock(mut_);
  Querier& q = tx ? *tx : *this;
  auto rows = q.Query(core::Sprintf("SELECT * FROM %s ORDER BY id", schema->Name));
  if (!rows) return std::unexpected(rows.error());
  MemTables copy{schema, {}};
  while (true) {
    auto next = rows->Next();
    if (!next || !*next) break;
    std::vector<std::string> values = rows->Texts();
    if (values.empty()) continue;
    // The first selected column serves as the key, so id has to come first in the table. It is
    // copied out before the row is moved into the map.
    std::string id = values.front();
    copy.memory.insert_or_assign(std::move(id), std::move(values));
  }
  memtables_.insert_or_assign(schema->Name, std::move(copy));
  return {};
}

// An unknown table, row or column gives an empty string, the same as a stored empty value. The
// text is returned as a copy, so it stays valid after the lock is released.
std::string DB::GetMemory(std::string_view table, std::string_view id, std::string_view column) {
  std::shared_lock lock(mut_);
  auto mem = memtables_.find(table);
  if (mem == memtables_.end()) return {};
  auto row = mem->second.memory.find(id);
  if (row == mem->second.memory.end()) return {};
  const Field* field = mem->second.table->GetField(column);
  // Pos indexes the row as SELECT * delivered it, so the schema's field order has to match the
  // table's columns. The size test covers rows shorter than the schema.
  if (field == nullptr || field->Pos >= row->second.size()) return {};
  return row->second[field->Pos];
}

std::string DB::GetMemName(std::string_view table, std::string_view id) {
  return GetMemory(table, id, "name");
}

const Table* DB::MemoryTable(std::string_view name) {
  std::shared_lock lock(mut_);
  auto mem = memtables_.find(name);
  return mem == memtables_.end() ? nullptr : mem->second.table;
}

std::string DB::Setting(std::string_view name) {
  auto value = QueryText("select value from settings where name = ?", {name});
  return value ? *value : std::string();
}

// The whole text must be a number in range, otherwise the result is 0: "+15" gives 15, "-3" gives
// -3, "12a" and an empty setting give 0.
std::int64_t DB::SettingInt(std::string_view name) {
  std::string text = Setting(name);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // from_chars accepts a minus but no plus, so without this test "+-5" would be read as -5.
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

Status DB::SetSetting(std::string_view name, std::string_view value, Querier* tx) {
  // The look-up and the write share one transaction, so two writers never insert the name twice.
  std::optional<Tx> own;
  if (tx == nullptr) {
    auto begun = Begin();
    if (!begun) return std::unexpected(begun.error());
    own.emplace(std::move(*begun));
    tx = &*own;
  }
  auto id = tx->QueryText("select id from settings where name = ?", {name});
  Result<ExecResult> written;
  if (!id || id->empty()) {
    written = tx->Exec("INSERT INTO settings (name, value) VALUES(?,?)", {name, value});
  } else {
    written = tx->Exec("UPDATE settings SET value=? WHERE id=?", {value, *id});
  }
  if (!written) return std::unexpected(written.error());
  // Commits only a transaction begun here; with a caller's tx, the write takes effect when the
  // caller commits.
  if (own) return own->Commit();
  return {};
}

}  // namespace velmora::db
