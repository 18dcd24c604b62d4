// Listings of any schema table: select items, filters joined by AND/OR under the server's own
// condition, counting, paging, sorting and the display forms of the values.
#include <algorithm>

#include "core/format.h"
#include "core/lang.h"
#include "db/rows.h"
#include "db/rows_detail.h"
#include "sys/text.h"

namespace velmora::db {

namespace {

// Turns a table's schema and a caller's options into two SQL statements, one that counts the rows
// and one that lists them, and formats the rows read. QueryTable picks a select item and display
// form for each column and asks GetSelect for the joins of links. BuildWhere then combines the
// filters, using FilterCondition for each comparison. The statements share one condition text and
// argument list, so argument order must follow the placeholders in that text. Table and field
// names come from the schema, while filter operands travel as arguments.
constexpr std::int64_t kDefaultPerPage = 25;

struct Condition {
  std::string sql;
  Args args;
};

// Decides whether FilterEmpty compares with 0 or with ''. SQLite does not treat the number 0 and
// an empty string as equal.
bool IsIntegerZeroType(ColumnType type) {
  return type == TypeInt || type == TypeLink || type == TypeNum || type == TypeCheck;
}

// The condition of one filter on field `field`, or nothing for an unknown comparison. Only the
// schema's names reach the text; the operand is always an argument.
std::optional<Condition> FilterCondition(const Table& table, const Field& field, std::int64_t type,
                                         bool negate, const std::string& operand) {
  // The "t." prefix keeps the name unambiguous when a joined table has a column of the same name,
  // such as id.
  const std::string x = "t." + field.Name;
  const char* like = negate ? " NOT LIKE" : " LIKE";
  switch (type) {
    case FilterEqual:
      // Negation swaps the operator instead of wrapping the test in NOT. In SQL a NULL column
      // satisfies neither form, so such rows drop out both ways.
      return Condition{x + (negate ? " <> ?" : " = ?"), {operand}};
    case FilterLess:
      return Condition{x + (negate ? " >= ?" : " < ?"), {operand}};
    case FilterGreat:
      return Condition{x + (negate ? " <= ?" : " > ?"), {operand}};
    case FilterEmpty:
      if (field.IsFile()) {
        // A file field is empty when storage holds no row for it, so the test counts those rows.
        // The two arguments must stay in the order tbl, col.
        return Condition{std::string("(select count(*) from storage as s WHERE s.tbl=? AND "
                                     "s.col=? AND s.iditem=t.id) ") +
                             (negate ? "> 0" : "== 0"),
                         {table.Name, field.Name}};
      }
      if (IsIntegerZeroType(field.ColType)) return Condition{x + (negate ? " <> 0" : " = 0"), {}};
      return Condition{x + (negate ? " <> ''" : " = ''"), {}};
    case FilterBeginAt:
      return Condition{x + like + "( ? )", {operand + "%"}};
    case FilterContains:
      if (field.IsFile()) {
        return Condition{std::string("(select count(*) from storage as s WHERE s.tbl=? AND "
                                     "s.col=? AND s.iditem=t.id AND s.name ") +
                             like + "( ? )) > 0",
                         {table.Name, field.Name, "%" + operand + "%"}};
      }
      return Condition{x + like + "( ? )", {"%" + operand + "%"}};
    case FilterCompliant:
      // A bit test that holds when at least one bit is shared: a stored 6 with operand 3 gives 2
      // and matches, a stored 4 gives 0 and does not.
      return Condition{negate ? "NOT (" + x + " & ?)" : x + " & ?", {operand}};
    case FilterChecked:
      if (field.ColType == TypeBool) return Condition{x + (negate ? " = 0" : " = 1"), {}};
      return Condition{x + (negate ? " = ''" : " <> ''"), {}};
    default:
      return std::nullopt;
  }
}

// The args stand in the order of the placeholders in sql, which is either empty or starts with "
// WHERE ".
struct Where {
  std::string sql;
  Args args;
  std::vector<FilterInfo> echoed;
};

// Filters join by OR only when their prev is "1"; then every branch also carries the global
// condition, so no OR can reach past it.
Where BuildWhere(const Table& table, const TableOptions& options) {
  Where where;
  const GlobalFilter& global = options.Global;
  // Looks at the whole list before the loop, because the first branch must already know whether a
  // later one joins by OR.
  bool any_or = std::any_of(options.Filter.begin(), options.Filter.end(),
                            [](const FilterInfo& f) { return f.Prev == "1"; });
  int conditions = 0;
  for (const FilterInfo& filter : options.Filter) {
    const Field* field = table.GetField(filter.Column);
    if (field == nullptr) continue;
    // Only the empty and checked tests work without an operand. Other filters with neither Value
    // nor Raw are skipped, not matched against an empty string.
    if (filter.Type != FilterEmpty && filter.Type != FilterChecked && filter.Value.empty() &&
        filter.Raw.empty()) {
      continue;
    }
    FilterInfo applied = filter;
    // A date longer than 8 characters is taken as typed by a person and converted into Raw, which
    // then wins over Value. If it does not parse, the text is compared as it came.
    if (field->ColType == TypeDate && applied.Value.size() > 8) {
      if (auto ymd = detail::ParseDMY(applied.Value)) applied.Raw = *ymd;
    }
    // This refers into applied, so the condition must be built before applied is moved into echoed
    // below.
    const std::string& operand = applied.Raw.empty() ? applied.Value : applied.Raw;
    auto condition = FilterCondition(table, *field, applied.Type, applied.Not, operand);
    if (!condition) continue;
    // With AND alone, one copy of the global condition is enough: (a AND g = ?) AND (b). With an
    // OR it is repeated: (a AND g = ?) OR (b AND g = ?).
    if (!global.Column.empty() && (any_or || conditions == 0)) {
      condition->sql += " AND " + global.Column + " = ?";
      condition->args.push_back(global.Value);
    }
    where.sql += conditions == 0 ? " WHERE " : (applied.Prev == "1" ? " OR " : " AND ");
    where.sql += "(" + condition->sql + ")";
    for (Arg& arg : condition->args) where.args.push_back(std::move(arg));
    ++conditions;
    // A filter on a field not marked as a filter still limits the rows; it is just not reported
    // back unless Grids is set.
    if (field->IsFilter() || options.Grids) where.echoed.push_back(std::move(applied));
  }
  // When no filter was given or all were skipped, the global condition must still stand alone, or
  // the listing would cover the whole table.
  if (conditions == 0 && !global.Column.empty()) {
    where.sql = " WHERE " + global.Column + " = ?";
    where.args = {global.Value};
  }
  return where;
}

// Names are written into the text rather than bound, so the select list and ORDER BY add no
// placeholders ahead of or behind those of the WHERE. Pass schema names only.
std::string FileCount(std::string_view table, std::string_view column) {
  return core::Sprintf(
      "(select count(*) from storage as s where s.tbl='%s' AND s.col='%s'\n\tAND s.iditem=t.id)",
      table, column);
}

// How a listed value is turned into its display text.
enum class Show { Raw, UTime, MemoryLink, Money, Date };

}  // namespace

namespace detail {

Error ErrRequest(std::string_view name) { return Error(core::GetPars("erequest", name)); }

}  // namespace detail

// The listing's own table is "t"; its link columns are joined as "j1", "j2", ... in the order
// they are listed.
GlobalFilter OwnBranch(Arg branch) { return {"t.branch", std::move(branch)}; }
// Works only if the listing has a j1: the first listed link column not served from memory must
// have given a join, and its target must have a branch column.
GlobalFilter LinkedBranch(Arg branch) { return {"j1.branch", std::move(branch)}; }

// Builds the item and joins that show a link as text. For n = 1, a plain linked field a and a link
// b to a named table give IFNULL(j1.a || ' / ' || k1.name, '') as <column>1. A NULL in one part
// makes the whole text empty. An unknown target is an error.
Result<std::optional<LinkSelect>> GetSelect(const Base& base, std::string_view target,
                                            std::string_view column, int n) {
  const Table* t = base.Schema(target);
  if (t == nullptr) return std::unexpected(detail::ErrRequest(target));
  std::vector<std::string> parts;
  std::string second_joins;
  int links = 0;
  for (const std::string& name : t->Linked) {
    const Field* linked = t->GetField(name);
    if (linked == nullptr) continue;
    const Table* t2 = linked->ColType == TypeLink ? base.Schema(linked->Link) : nullptr;
    if (t2 == nullptr || t2->GetField("name") == nullptr) {
      // A link whose target has no name shows its raw id.
      parts.push_back(core::Sprintf("j%d.%s", n, name));
      continue;
    }
    // Each link among the linked fields gets a join of its own: k<n>, then k<n>_2, ...
    ++links;
    std::string alias = links == 1 ? core::Sprintf("k%d", n) : core::Sprintf("k%d_%d", n, links);
    parts.push_back(alias + ".name");
    second_joins +=
        core::Sprintf(" LEFT JOIN %s as %s ON %[2]s.id = j%d.%s", t2->Name, alias, n, name);
  }
  // A target with no usable linked fields yields no select, and QueryTable then shows the stored
  // id.
  if (parts.empty()) return std::optional<LinkSelect>{};
  LinkSelect select;
  select.Select =
      core::Sprintf("IFNULL(%s, '') as %s%d", core::Join(parts, " || ' / ' || "), column, n);
  // The second joins refer to j<n>, so they must come after the join that defines it.
  select.Join =
      core::Sprintf("LEFT JOIN %s as j%d ON j%[2]d.id = t.%s", t->Name, n, column) + second_joins;
  return std::optional<LinkSelect>{std::move(select)};
}

Result<TableList> QueryTable(DB& db, std::string_view table_name, const TableOptions& options) {
  const Table* table = db.TableSchema(table_name);
  if (table == nullptr) return std::unexpected(detail::ErrRequest(table_name));

  // Entry i describes result column i, so exactly one entry is added for each select item.
  struct Shown {
    Show show = Show::Raw;
    const Field* field = nullptr;
  };
  std::vector<std::string> items;
  std::vector<std::string> joins;
  std::vector<Shown> shown;
  items.reserve(options.Columns.size());
  int link_number = 0;
  for (const Column& column : options.Columns) {
    const Field* field = table->GetField(column.Name);
    if (field == nullptr) return std::unexpected(detail::ErrRequest(column.Name));
    const std::string x = "t." + field->Name;
    Shown s{Show::Raw, field};
    switch (field->ColType) {
      case TypeText:
        // Long texts are cut in the database, so a listing never carries them whole: 200
        // characters come back as 128 plus "...".
        items.push_back(
            core::Sprintf("iif(length(%s) > 128, substr(%[1]s, 1,128) || '...', %[1]s)", x));
        break;
      case TypeFile:
      case TypeImage:
        items.push_back(FileCount(table->Name, field->Name) + " as " + field->Name);
        break;
      case TypeLink:
        // Links to tables held in memory need no join and use up no link number; the name is
        // looked up after the row is read.
        if (db.MemoryTable(field->Link) != nullptr) {
          items.push_back(x);
          s.show = Show::MemoryLink;
        } else {
          auto select = GetSelect(db.GetBase(), field->Link, field->Name, ++link_number);
          if (!select) return std::unexpected(select.error());
          if (*select) {
            items.push_back((*select)->Select);
            joins.push_back((*select)->Join);
          } else {
            items.push_back(x);
          }
        }
        break;
      case TypeUTime:
        items.push_back(x);
        s.show = Show::UTime;
        break;
      case TypeMoney:
        items.push_back(x);
        s.show = Show::Money;
        break;
      case TypeDate:
        items.push_back(x);
        s.show = Show::Date;
        break;
      default:
        items.push_back(x);
    }
    shown.push_back(s);
  }
  if (items.empty()) return std::unexpected(detail::ErrRequest(table_name));

  Where where = BuildWhere(*table, options);
  const std::string join_text = core::Join(joins, "\r\n");

  TableList list;
  TableResult& info = list.Info;
  info.PerPage = options.PerPage > 0 ? options.PerPage : kDefaultPerPage;
  if (options.NoCount) {
    // Taking the count as one full page gives Pages = 1 and keeps LIMIT off below, so all matching
    // rows are read.
    info.Count = info.PerPage;
  } else {
    // Every join matches at most one row (on the target's id), so it never changes the count;
    // counting without them costs a tenth on a large table. Filters name only the table's own
    // columns; the server's condition may name a joined one.
    const bool joins_needed = !options.Global.Column.empty() &&
                              !std::string_view(options.Global.Column).starts_with("t.");
    auto count = db.QueryInt(core::Sprintf("SELECT COUNT(*) FROM %s as t %s %s", table->Name,
                                           joins_needed ? join_text : std::string(), where.sql),
                             where.args);
    if (!count) return std::unexpected(count.error());
    info.Count = *count;
  }
  // Rounds up: 51 rows at 25 a page make 3 pages, 50 make 2 and none make 0.
  info.Pages = info.Count / info.PerPage + (info.Count % info.PerPage != 0 ? 1 : 0);
  // A page past the end becomes the last one. With no rows Page is 0, which never reaches the
  // offset because LIMIT is then left out.
  info.Page = std::min(options.Page > 0 ? options.Page : 1, info.Pages);

  // Only a field name of this table, and the direction word, ever reach ORDER BY.
  std::string order = "t.id";
  std::string_view sort = options.Sort;
  bool desc = sort.ends_with(" DESC");
  if (desc) sort.remove_suffix(5);
  // An unknown or empty sort name leaves the order at t.id ascending, even when DESC was given.
  if (const Field* field = table->GetField(sort); field != nullptr && !sort.empty()) {
    if (field->IsFile()) {
      bool listed = std::any_of(options.Columns.begin(), options.Columns.end(),
                                [&](const Column& c) { return c.Name == field->Name; });
      // A listed file count can be sorted by its alias; otherwise the alias does not exist and the
      // subquery is written out.
      order = listed ? field->Name : FileCount(table->Name, field->Name);
    } else {
      order = "t." + field->Name;
    }
    if (desc) order += " DESC";
  }

  std::string sql = core::Sprintf("SELECT %s FROM %s as t %s %s ORDER BY %s",
                                  core::Join(items, ","), table->Name, join_text, where.sql, order);
  if (info.PerPage < info.Count) {
    // Offset first, then row count: page 3 at 25 a page gives LIMIT 50,25.
    sql += core::Sprintf(" LIMIT %d,%d", (info.Page - 1) * info.PerPage, info.PerPage);
  }
  auto rows = db.Query(sql, where.args);
  if (!rows) return std::unexpected(rows.error());
  while (true) {
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    std::vector<std::string> values;
    values.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      std::string text = rows->Text(static_cast<int>(i));
      const Field& field = *shown[i].field;
      switch (shown[i].show) {
        case Show::UTime:
          text = detail::UTimeDisplay(text);
          break;
        case Show::MemoryLink:
          text = db.GetMemName(field.Link, text);
          break;
        case Show::Money:
          // Size is the same scale that Update passes to MoneyShift when storing the amount, so
          // both sides must keep using it.
          text = sys::Money(text, static_cast<int>(field.Size), U' ');
          break;
        case Show::Date:
          text = detail::DateDisplay(text);
          break;
        case Show::Raw:
          break;
      }
      values.push_back(std::move(text));
    }
    list.Rows.push_back(std::move(values));
  }
  info.Filter = std::move(where.echoed);
  return list;
}

}  // namespace velmora::db
