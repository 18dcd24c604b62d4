// Listings: filters of every comparison, OR branches under the server's condition, echoed
// filters, paging, sorting (and sort texts that are not field names), display forms.
#include <cstdlib>
#include <ctime>
#include <set>

#include "rows_testing.h"

namespace velmora::db::testing {
namespace {

// Runs QueryTable and GetSelect against a small fixed data set and compares the row ids, texts and
// paging figures they give. SetUp builds the same five items for each test, so the expected ids
// can be written as literals and depend on the order of the inserted rows. List runs a query on
// items and records a failure; Match and Order reduce its rows to ids, the first as an unordered
// set, the second in listing order. Tests of another table or of an expected error call QueryTable
// directly.
class TableTest : public RowsTest {
 protected:
  void SetUp() override {
    OpenDatabase(kTypesSchema);
    Exec("INSERT INTO places (name) VALUES ('Склад'), ('Офис')");
    // The places rows are inserted before this call, so they are already there when the table is
    // put in memory.
    ASSERT_TRUE(db_->InMemory(*db_->TableSchema("places")).has_value());
    Exec("INSERT INTO groups (name, place) VALUES ('Alpha', 1), ('Beta', 2)");
    Exec("INSERT INTO tags (code) VALUES ('T1')");
    // Longer than the 128 characters a listing shows of a note, so that DisplayForms sees it cut.
    const std::string long_note(200, 'x');
    // id name qty note seen grp place tag active weight price day kind bits branch
    Exec(
        "INSERT INTO items (name, qty, note, seen, grp, place, tag, active, weight, price, day, "
        "kind, bits, branch) VALUES "
        "('apple', 1, 'short', 0, 1, 1, 1, 1, 1.5, 1234567, '20240315', 1, 3, 1),"
        "('banana', 2, ?, 1709646300, 2, 2, 0, 0, 0, 0, '', 2, 4, 1),"
        "('cherry', 2, '', 0, 0, 0, 0, 1, 2.25, 50, '20231231', 0, 0, 2),"
        "('apricot', 0, '', 0, 1, 1, 0, 0, 0, 0, '20240316', 4, 5, 2),"
        "('', 3, '', 0, 0, 0, 0, 0, 0, 0, '', 0, 0, 1)",
        {long_note});
    // Item 1 has two files, item 2 has one, and item 3 has one under pics alone. The col value
    // keeps the two file fields apart: item 3 counts 0 for files and 1 for pics.
    Exec(
        "INSERT INTO storage (tbl, col, iditem, name) VALUES ('items', 'files', 1, 'report.pdf'), "
        "('items', 'files', 1, 'x.png'), ('items', 'files', 2, 'notes.txt'), "
        "('items', 'pics', 3, 'report.jpg')");
  }

  TableList List(TableOptions options) {
    // Match and Order read the id from column 0, so a caller that names no columns gets id there.
    if (options.Columns.empty()) options.Columns = {{"id"}};
    auto list = QueryTable(*db_, "items", options);
    EXPECT_TRUE(list.has_value()) << list.error().Message();
    // A failed query has already been recorded above; the empty list lets the caller go on without
    // reading a value that is not there.
    return list ? std::move(*list) : TableList{};
  }

  // For tests where row order does not matter. A set also hides a row listed twice, so tests that
  // care about the number of rows check Rows.size() themselves.
  std::set<std::string> Match(TableOptions options) {
    std::set<std::string> ids;
    for (const auto& row : List(std::move(options)).Rows) ids.insert(row.at(0));
    return ids;
  }

  std::vector<std::string> Order(const std::string& sort) {
    TableOptions options;
    options.Sort = sort;
    std::vector<std::string> ids;
    for (const auto& row : List(options).Rows) ids.push_back(row.at(0));
    return ids;
  }
};

using IdSet = std::set<std::string>;

TEST_F(TableTest, FilterComparisons) {
  struct Case {
    FilterInfo filter;
    IdSet ids;
  };
  const IdSet all{"1", "2", "3", "4", "5"};
  // A negated comparison gives the remaining rows for plain fields: qty is 1, 2, 2, 0, 3, so "less
  // than 2" gives rows 1 and 4 and its negation 2, 3 and 5. File fields differ, since the negation
  // looks for a file that does not match. Item 1 has report.pdf and x.png and is found both ways,
  // while items without files are found by neither. For bits, 3 and 5 contain bit 1, but 4 and 0
  // do not.
  const std::vector<Case> cases = {
      {{"name", false, FilterEqual, "apple"}, {"1"}},
      {{"name", true, FilterEqual, "apple"}, {"2", "3", "4", "5"}},
      {{"qty", false, FilterLess, "2"}, {"1", "4"}},
      {{"qty", true, FilterLess, "2"}, {"2", "3", "5"}},
      {{"qty", false, FilterGreat, "1"}, {"2", "3", "5"}},
      {{"qty", true, FilterGreat, "1"}, {"1", "4"}},
      {{"qty", false, FilterEmpty}, {"4"}},
      {{"qty", true, FilterEmpty}, {"1", "2", "3", "5"}},
      {{"name", false, FilterEmpty}, {"5"}},
      {{"tag", false, FilterEmpty}, {"2", "3", "4", "5"}},
      // An empty-text test on an integer column of a bool matches nothing; its negation all.
      {{"active", false, FilterEmpty}, {}},
      {{"active", true, FilterEmpty}, all},
      {{"files", false, FilterEmpty}, {"3", "4", "5"}},
      {{"files", true, FilterEmpty}, {"1", "2"}},
      {{"name", false, FilterBeginAt, "ap"}, {"1", "4"}},
      {{"name", true, FilterBeginAt, "ap"}, {"2", "3", "5"}},
      {{"name", false, FilterContains, "an"}, {"2"}},
      {{"name", true, FilterContains, "an"}, {"1", "3", "4", "5"}},
      {{"files", false, FilterContains, "rep"}, {"1"}},
      {{"files", true, FilterContains, "rep"}, {"1", "2"}},
      {{"pics", false, FilterContains, "rep"}, {"3"}},
      {{"bits", false, FilterCompliant, "1"}, {"1", "4"}},
      {{"bits", true, FilterCompliant, "1"}, {"2", "3", "5"}},
      {{"active", false, FilterChecked}, {"1", "3"}},
      {{"active", true, FilterChecked}, {"2", "4", "5"}},
      {{"note", false, FilterChecked}, {"1", "2"}},
      {{"note", true, FilterChecked}, {"3", "4", "5"}},
      // Dates typed as DD.MM.YYYY compare in their stored form.
      {{"day", false, FilterEqual, "15.03.2024"}, {"1"}},
      {{"day", false, FilterGreat, "15.03.2024"}, {"4"}},
      {{"price", false, FilterEqual, "12345.67", "1234567"}, {"1"}},
      // Skipped: no operand for a comparison that needs one, an unknown comparison, no such field.
      {{"name", false, FilterEqual, ""}, all},
      {{"name", false, 9, "apple"}, all},
      {{"nosuch", false, FilterEqual, "1"}, all},
  };
  for (const Case& c : cases) {
    TableOptions options;
    options.Filter = {c.filter};
    EXPECT_EQ(Match(options), c.ids) << c.filter.Column << " compare " << c.filter.Type
                                     << (c.filter.Not ? " not " : " ") << c.filter.Value;
  }
}

// The filters must act as one group beside the global condition. Were it joined to the first
// filter only, "qty 1 or qty 2" in branch 1 would also return row 3, which has qty 2 in branch 2.
TEST_F(TableTest, GlobalConditionRestrictsEveryBranch) {
  struct Case {
    std::vector<FilterInfo> filters;
    std::int64_t branch;
    IdSet ids;
  };
  FilterInfo qty1{"qty", false, FilterEqual, "1"};
  // The last initializer joins this filter to the one before it: "1" gives OR. The same filter
  // with "0" gives AND, and no row has qty 1 and 2 at once.
  FilterInfo qty2_or{"qty", false, FilterEqual, "2", "", "1"};
  FilterInfo qty2_and{"qty", false, FilterEqual, "2", "", "0"};
  FilterInfo positive{"qty", false, FilterGreat, "0"};
  // Only cherry begins with c, and it is in branch 2, so the pair with positive finds row 3 there
  // and nothing in branch 1.
  FilterInfo begins_c{"name", false, FilterBeginAt, "c", "", "0"};
  // Only "1" means OR: any other text joins by AND, so it cannot open a branch past the global.
  FilterInfo qty2_other{"qty", false, FilterEqual, "2", "", "x"};
  const std::vector<Case> cases = {
      {{}, 1, {"1", "2", "5"}},
      {{qty1, qty2_or}, 1, {"1", "2"}},  // row 3 has qty 2 but branch 2
      {{qty1, qty2_or}, 2, {"3"}},
      {{qty1, qty2_and}, 1, {}},
      {{positive, begins_c}, 2, {"3"}},
      {{positive, begins_c}, 1, {}},
      {{qty1, qty2_other}, 2, {}},
  };
  for (const Case& c : cases) {
    TableOptions options;
    options.Filter = c.filters;
    // The column is written with t, the alias of the listed table, which the joins built by
    // GetSelect refer to as well.
    options.Global = {"t.branch", c.branch};
    EXPECT_EQ(Match(options), c.ids) << c.filters.size() << " filters, branch " << c.branch;
  }
  // The same OR without a global condition reaches both branches.
  TableOptions open;
  open.Filter = {qty1, qty2_or};
  EXPECT_EQ(Match(open), (IdSet{"1", "2", "3"}));
}

TEST_F(TableTest, EchoedFilters) {
  TableOptions options;
  // The first two filters leave rows 1 and 4: apple and apricot begin with a, and their days,
  // 20240315 and 20240316, are after 20240101. The third has no operand and is skipped.
  options.Filter = {{"name", false, FilterBeginAt, "a"},
                    {"day", false, FilterGreat, "01.01.2024"},
                    {"qty", false, FilterEqual, ""}};
  // Without Grids only fields with the flag filter are echoed.
  auto list = List(options);
  ASSERT_EQ(list.Info.Filter.size(), 1u);
  EXPECT_EQ(list.Info.Filter[0].Column, "name");

  // List took a copy of the options, so the same filters can be run again with just this flag
  // changed.
  options.Grids = true;
  list = List(options);
  ASSERT_EQ(list.Info.Filter.size(), 2u);  // the skipped qty filter is not applied, not echoed
  EXPECT_EQ(list.Info.Filter[1].Column, "day");
  EXPECT_EQ(list.Info.Filter[1].Value, "01.01.2024");
  // The echo carries both forms: Value as it was typed, to show again, and Raw as it is compared
  // with the stored day.
  EXPECT_EQ(list.Info.Filter[1].Raw, "20240101");
  EXPECT_EQ(list.Rows.size(), 2u);
}

TEST_F(TableTest, Paging) {
  // With the T1 row from SetUp this makes 26 tags with ids 1 to 26, one more than fits a page of
  // 25.
  for (int i = 0; i < 25; ++i) Exec("INSERT INTO tags (code) VALUES (?)", {std::to_string(i)});
  // Queries tags directly, since List is bound to items. A per_page of 0 leaves the page size to
  // the default, 25.
  auto page = [&](std::int64_t page, std::int64_t per_page, bool no_count = false) {
    TableOptions options;
    options.Columns = {{"id"}};
    options.Page = page;
    options.PerPage = per_page;
    options.NoCount = no_count;
    auto list = QueryTable(*db_, "tags", options);
    EXPECT_TRUE(list.has_value());
    return list.value_or(TableList{});
  };
  // 26 rows, 25 a page: page 5 is lowered to the last page, which holds row 26 alone.
  TableList last = page(5, 0);
  EXPECT_EQ(last.Info.Count, 26);
  EXPECT_EQ(last.Info.PerPage, 25);
  EXPECT_EQ(last.Info.Pages, 2);
  EXPECT_EQ(last.Info.Page, 2);
  ASSERT_EQ(last.Rows.size(), 1u);
  EXPECT_EQ(last.Rows[0][0], "26");

  // Page 0 is raised to the first page. 26 rows at 10 a page round up to 3 pages, the last holding
  // 26 - 20 = 6 rows.
  TableList first = page(0, 10);
  EXPECT_EQ(first.Info.Page, 1);
  EXPECT_EQ(first.Info.Pages, 3);
  ASSERT_EQ(first.Rows.size(), 10u);
  EXPECT_EQ(first.Rows[9][0], "10");
  EXPECT_EQ(page(3, 10).Rows.size(), 6u);

  // NoCount: every row, no paging.
  TableList all = page(2, 10, true);
  EXPECT_EQ(all.Rows.size(), 26u);

  // Nothing matches: page 0 of 0.
  TableOptions none;
  none.Filter = {{"name", false, FilterEqual, "nothing"}};
  none.Page = 3;
  TableList empty = List(none);
  EXPECT_EQ(empty.Info.Count, 0);
  EXPECT_EQ(empty.Info.Pages, 0);
  EXPECT_EQ(empty.Info.Page, 0);
  EXPECT_TRUE(empty.Rows.empty());
}

TEST_F(TableTest, Sorting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Order(""), (V{"1", "2", "3", "4", "5"}));
  // The empty name sorts first, then apple, apricot, banana and cherry, which are rows 5, 1, 4, 2
  // and 3.
  EXPECT_EQ(Order("name"), (V{"5", "1", "4", "2", "3"}));
  EXPECT_EQ(Order("name DESC"), (V{"3", "2", "4", "1", "5"}));
  EXPECT_EQ(Order("id DESC"), (V{"5", "4", "3", "2", "1"}));
  // File fields sort by their number of files (listed or not); rows 3 to 5 have none.
  V by_files = Order("files DESC");
  ASSERT_EQ(by_files.size(), 5u);
  // Rows 3 to 5 tie at no files and may come in any order, so only the first two places are
  // compared.
  EXPECT_EQ(V(by_files.begin(), by_files.begin() + 2), (V{"1", "2"}));
  // Anything that is not exactly a field name and the direction sorts by id.
  for (const char* sort : {"name desc", "name  DESC", "qty DESC, name", "name; DROP TABLE items",
                           "(select 1)", "t.name", "DESC", " DESC", "nosuch DESC"}) {
    // The direction is dropped together with the bad name: "nosuch DESC" gives ascending ids, not
    // descending ones.
    EXPECT_EQ(Order(sort), (V{"1", "2", "3", "4", "5"})) << sort;
  }
  EXPECT_EQ(Count("items"), 5);

  TableOptions listed;
  listed.Columns = {{"id"}, {"files"}};
  listed.Sort = "files";
  V ids;
  for (const auto& row : List(listed).Rows) ids.push_back(row[0] + ":" + row[1]);
  ASSERT_EQ(ids.size(), 5u);
  // The three rows with no files are compared as a set because their order is not fixed; the two
  // after them have distinct counts and are compared in sequence.
  EXPECT_EQ(IdSet(ids.begin(), ids.begin() + 3), (IdSet{"3:0", "4:0", "5:0"}));
  EXPECT_EQ(V(ids.begin() + 3, ids.end()), (V{"2:1", "1:2"}));
}

TEST_F(TableTest, DisplayForms) {
  // The seen time is shown in local time, so the zone must be fixed: 1709646300 is 05.03.24
  // 13:45:00 in UTC only. The setting stays in the process after this test.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  // localtime_r need not reread TZ by itself, so the new zone is loaded here.
  tzset();
  TableOptions options;
  options.Columns = {{"id"},  {"note"}, {"seen"}, {"grp"},   {"place"}, {"tag"},   {"price"},
                     {"day"}, {"kind"}, {"bits"}, {"files"}, {"pics"},  {"active"}};
  auto list = List(options);
  ASSERT_EQ(list.Rows.size(), 5u);
  using V = std::vector<std::string>;
  // The price is stored in hundredths, so 1234567 shows as 12 345.67. A group shows its own name
  // and that of its place, while the tag stays a raw id.
  EXPECT_EQ(list.Rows[0], (V{"1", "short", "0", "Alpha / Склад", "Склад", "1", "12 345.67",
                             "15.03.2024", "1", "3", "2", "0", "1"}));
  EXPECT_EQ(list.Rows[1], (V{"2", std::string(128, 'x') + "...", "05.03.24 13:45:00", "Beta / Офис",
                             "Офис", "0", "0.00", "", "2", "4", "1", "0", "0"}));
  // Links to nothing show empty texts; the raw id where the target has no linked field.
  EXPECT_EQ(list.Rows[2],
            (V{"3", "", "0", "", "", "0", "0.50", "31.12.2023", "0", "0", "0", "1", "1"}));
}

TEST_F(TableTest, UnknownNames) {
  auto table = QueryTable(*db_, "nosuch", {});
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().Message(), "Ошибка в запросе [nosuch]");
  TableOptions options;
  // A column must be a field name as a whole; beginning with a valid one is not enough. Unlike an
  // unknown filter or sort, which is passed over, an unknown column fails the query.
  options.Columns = {{"id"}, {"id, (select 1)"}};
  auto column = QueryTable(*db_, "items", options);
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error().Message(), "Ошибка в запросе [id, (select 1)]");
}

TEST_F(TableTest, FilterValuesAreNeverSqlText) {
  for (const char* value : {"' OR 1=1 --", "%", "x') OR ('1'='1", "1; DELETE FROM items"}) {
    TableOptions options;
    options.Filter = {{"name", false, FilterEqual, value}};
    // Each value is compared as a plain name, and no item has such a name. Pasted into the
    // statement, the first one would have matched all five rows.
    EXPECT_TRUE(Match(options).empty()) << value;
  }
  EXPECT_EQ(Count("items"), 5);
}

TEST_F(TableTest, GetSelectJoinsTheDisplayOfTheTarget) {
  // The number becomes part of each alias (j2, k2, grp2), so several links can be joined in one
  // query without a clash of names.
  auto select = GetSelect(db_->GetBase(), "groups", "grp", 2);
  // There are two levels here: the outer value is missing on an error, the inner one when the
  // table has no display to join, as with tags below.
  ASSERT_TRUE(select.has_value() && select->has_value());
  // In SQLite joining text with NULL gives NULL, so a link to nothing would show NULL without
  // IFNULL. The LEFT JOINs keep such rows in the listing.
  EXPECT_EQ((*select)->Select, "IFNULL(j2.name || ' / ' || k2.name, '') as grp2");
  EXPECT_EQ((*select)->Join,
            "LEFT JOIN groups as j2 ON j2.id = t.grp LEFT JOIN places as k2 ON k2.id = j2.place");
  auto none = GetSelect(db_->GetBase(), "tags", "tag", 1);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(GetSelect(db_->GetBase(), "nosuch", "x", 1).has_value());
}

}  // namespace
}  // namespace velmora::db::testing
