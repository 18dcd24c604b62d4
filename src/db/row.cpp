// Reading one row for a card, single values by id, and link values given as text.
#include <algorithm>
#include <charconv>

#include "core/format.h"
#include "db/rows.h"
#include "db/rows_detail.h"
#include "sys/text.h"

namespace velmora::db {

namespace {

// An empty id and a missing row give this same error, so callers need to test only
// ErrorKind::NoRows.
Error NoRow() { return Error("sql: no rows in result set", ErrorKind::NoRows); }

// A stored value as a JSON number when its text is one, else as the text.
nlohmann::ordered_json Number(const std::string& text, bool real) {
  // The integer reading comes first even for a real column, so a stored 12 stays 12 and does not
  // become 12.0.
  if (auto n = detail::ParseInt(text)) return *n;
  if (real && !text.empty()) {
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The number must use up the whole text: for "12.5kg" the parse stops at "k", so the value
    // falls through and is returned as text.
    if (ec == std::errc() && end == text.data() + text.size()) return d;
  }
  return text;
}

// A column of `table` as the schema names it, or "erequest".
Result<const Field*> SchemaColumn(DB& db, std::string_view table, std::string_view column,
                                  const Table** out_table) {
  // The callers build their SQL from the Field and Table found here, since a column or table name
  // cannot be a bound argument. File fields are refused because CreateTable makes no column for
  // them.
  const Table* t = db.TableSchema(table);
  if (t == nullptr) return std::unexpected(detail::ErrRequest(table));
  const Field* f = t->GetField(column);
  if (f == nullptr || f->IsFile()) return std::unexpected(detail::ErrRequest(column));
  *out_table = t;
  return f;
}

}  // namespace

// Works in three passes: each name becomes a select item with a note on how to read it, one query
// fetches all the columns, then each text is converted by its note and its column type. File
// fields bypass the query and are added at the end.
Result<RowMap> GetRow(DB& db, std::string_view table_name, std::string_view id,
                      const std::vector<std::string>& names) {
  const Table* table = db.TableSchema(table_name);
  if (table == nullptr) return std::unexpected(detail::ErrRequest(table_name));

  enum class Read { Stored, Display, MemoryLink };
  struct Item {
    const Field* field;
    Read read;
  };
  std::vector<std::string> items;
  std::vector<std::string> joins;
  std::vector<Item> read;
  std::vector<const Field*> files;
  // Numbers the joins so that two link fields to the same target get different aliases, j1 and j2.
  int link_number = 0;
  for (const std::string& name : names) {
    const Field* field = table->GetField(name);
    // Names are checked before the id, so an unknown name gives "erequest" even when the id is
    // empty.
    if (field == nullptr) return std::unexpected(detail::ErrRequest(name));
    if (field->IsFile()) {
      files.push_back(field);
      continue;
    }
    const std::string x = "t." + field->Name;
    Item item{field, Read::Stored};
    // A target held in memory needs no join: the raw id is selected and turned into its name after
    // the query.
    if (field->ColType == TypeLink && db.MemoryTable(field->Link) != nullptr) {
      item.read = Read::MemoryLink;
      items.push_back(x);
    } else if (field->ColType == TypeLink) {
      auto select = GetSelect(db.GetBase(), field->Link, field->Name, ++link_number);
      if (!select) return std::unexpected(select.error());
      if (*select) {
        item.read = Read::Display;
        items.push_back((*select)->Select);
        joins.push_back((*select)->Join);
      } else {
        // With no linked field in the target the item stays Stored, so the id itself goes out
        // through the default case below.
        items.push_back(x);
      }
    } else {
      items.push_back(x);
    }
    // Pushed in step with items: read[i] describes result column i. Anything that adds to one list
    // without the other shifts every later value to the wrong field.
    read.push_back(item);
  }
  if (id.empty()) return std::unexpected(NoRow());
  // Only file fields asked for: the row must still exist.
  if (items.empty()) items.push_back("t.id");

  std::string join_text;
  for (std::size_t i = 0; i < joins.size(); ++i) join_text += (i ? "\r\n" : "") + joins[i];
  std::string select;
  for (std::size_t i = 0; i < items.size(); ++i) select += (i ? "," : "") + items[i];
  auto row = db.QueryRow(
      core::Sprintf("SELECT %s FROM %s as t %s WHERE t.id=?", select, table->Name, join_text),
      {id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(NoRow());

  RowMap values = RowMap::object();
  // Runs over read, not over the columns, so the "t.id" selected only to prove that the row exists
  // never reaches the result.
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Field& field = *read[i].field;
    const std::string& text = (**row)[i];
    switch (read[i].read) {
      case Read::Display:
        values[field.Name] = text;
        continue;
      case Read::MemoryLink:
        values[field.Name] = db.GetMemName(field.Link, text);
        continue;
      // Only this case leaves the switch for the conversion by type; the two link cases have set
      // their value and continue with the next column.
      case Read::Stored:
        break;
    }
    switch (field.ColType) {
      case TypeStr:
      case TypeText:
        values[field.Name] = text;
        break;
      case TypeNum:
        values[field.Name] = Number(text, true);
        break;
      case TypeMoney:
        values[field.Name] =
            field.Size >= 1 ? sys::Money(text, static_cast<int>(field.Size), 0) : text;
        break;
      case TypeDate:
        values[field.Name] = detail::DateDisplay(text);
        break;
      default:
        // int, bool, combo, check, utime, a link shown by its id, and unknown types.
        values[field.Name] = Number(text, false);
    }
  }
  // Reached only when the row exists. File keys therefore stand after all column keys, whatever
  // their place in names.
  for (const Field* field : files) {
    auto list = GetFiles(db, table->Name, field->Name, id);
    if (!list) return std::unexpected(list.error());
    if (!list->empty()) values[field->Name] = *list;
  }
  return values;
}

Result<std::map<std::string, std::string, std::less<>>> GetByID(DB& db, std::string_view table,
                                                                std::string_view id, Querier* tx) {
  const Table* t = db.TableSchema(table);
  if (t == nullptr) return std::unexpected(detail::ErrRequest(table));
  // With a transaction given, the read sees that transaction's own uncommitted changes.
  Querier& q = tx ? *tx : db;
  auto rows = q.Query("select * from " + t->Name + " where id = ?", {id});
  if (!rows) return std::unexpected(rows.error());
  auto next = rows->Next();
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::unexpected(NoRow());
  std::map<std::string, std::string, std::less<>> out;
  // Names come from the result of "select *", so a column that the database has but the schema
  // lacks is included too.
  for (int i = 0; i < rows->Columns(); ++i) out[rows->Name(i)] = rows->Text(i);
  return out;
}

Result<std::int64_t> GetInt64ByID(DB& db, std::string_view table, std::string_view column,
                                  std::string_view id, Querier* tx) {
  const Table* t = nullptr;
  auto field = SchemaColumn(db, table, column, &t);
  if (!field) return std::unexpected(field.error());
  Querier& q = tx ? *tx : db;
  return q.QueryInt(core::Sprintf("select %s from %s where id = ?", (*field)->Name, t->Name), {id});
}

Result<std::string> GetStrByID(DB& db, std::string_view table, std::string_view column,
                               std::string_view id, Querier* tx) {
  const Table* t = nullptr;
  auto field = SchemaColumn(db, table, column, &t);
  if (!field) return std::unexpected(field.error());
  Querier& q = tx ? *tx : db;
  return q.QueryText(core::Sprintf("select %s from %s where id = ?", (*field)->Name, t->Name),
                     {id});
}

Result<std::int64_t> EditLink(DB& db, const Field& field, std::string_view value, Querier& tx,
                              bool no_create, std::vector<const Table*>& memtables) {
  const Table* target = db.TableSchema(field.Link);
  if (target == nullptr) return std::unexpected(detail::ErrRequest(field.Link));
  // An existing id wins over a display text that happens to read the same. The look-up runs in
  // the transaction, so rows inserted earlier in it count.
  auto existing = tx.QueryInt("select id from " + target->Name + " where id = ?", {value});
  // The id column is an integer, so the text "7" matches row 7, while a name such as "Smith"
  // matches none and goes on to the search by text. An id of 0 also goes on, as 0 means "no row"
  // to the caller.
  if (existing && *existing != 0) return *existing;
  // Only NoRows means that the search may go on; after any other error, continuing could insert a
  // duplicate of a row that could not be read.
  if (!existing && !existing.error().Is(ErrorKind::NoRows)) {
    return std::unexpected(existing.error());
  }

  if (target->Linked.empty()) return Failf("undefined linked in %s", target->Name);
  const std::string& linked = target->Linked.front();
  // Without an ORDER BY, the query does not settle which row is taken when several share the text.
  auto found = tx.QueryInt("select id from " + target->Name + " where " + linked + " = ?", {value});
  if (found) return *found;
  if (!found.error().Is(ErrorKind::NoRows)) return std::unexpected(found.error());
  if (no_create) return 0;

  // Only the linked column is given; the others take the defaults that GetSqlType declares for
  // them.
  auto inserted =
      tx.Exec(core::Sprintf("INSERT INTO %s (%s) VALUES (?)", target->Name, linked), {value});
  if (!inserted) return std::unexpected(inserted.error());
  // Each memory table is listed once, however many links add rows to it. It is only noted here
  // because the new row is not final until the caller commits.
  if (target->IsMemory &&
      std::find(memtables.begin(), memtables.end(), target) == memtables.end()) {
    memtables.push_back(target);
  }
  return inserted->LastID;
}

}  // namespace velmora::db
