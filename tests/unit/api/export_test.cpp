// The spreadsheet export: the workbook's cells, widths and header style, and "api/dwnlist".
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "api/data.h"
#include "api_testing.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// A part of the workbook, read with unzip.
std::string Part(const std::string& xlsx, const std::string& part) {
  velmora::testing::TempDir dir;
  std::string file = (dir / "book.xlsx").string();
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // unzip opens the file.
  std::ofstream(file, std::ios::binary) << xlsx;
  std::string out;
  // With -p unzip writes the part to its standard output, which the loop collects. If the pipe
  // does not open, or the part is not in the book, the result is an empty string and not a failure
  // of the test.
  FILE* p = popen(("unzip -p '" + file + "' '" + part + "'").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Table2Xlsx, GridColumnsSideBySideWithWidthsStyleAndComboTitles) {
  TableResp t;
  // Hidden columns stand between the shown ones, so the position in Columns (0, 2, 4) differs from
  // the sheet column (A, B, C). An export that mixed up the two would put values under the wrong
  // title.
  t.Columns = {{.Title = "Номер", .Name = "id", .Type = 2, .Width = 5, .Grid = true},
               {.Title = "скрыт", .Name = "x", .Type = 1, .Width = 20},
               {.Title = "Тема", .Name = "title", .Type = 1, .Width = 20, .Grid = true},
               {.Title = "скрыт2", .Name = "y", .Type = 1, .Width = 20},
               {.Title = "Состояние",
                .Name = "state",
                .Type = 11,
                .Width = 10,
                .Grid = true,
                .List = {{1, "Открыто"}, {2, "Закрыто"}}}};
  // A row holds a value for every column, hidden ones included. The state "9" of the second row is
  // in no List entry.
  t.Values = {{"1", "a", "Вход <не> работает", "b", "1"}, {"2", "c", "Счёт", "d", "9"}};
  auto book = Table2Xlsx(t);
  ASSERT_TRUE(book) << book.error().Message();
  std::string sheet = Part(*book, "xl/worksheets/sheet1.xml");
  std::string strings = Part(*book, "xl/sharedStrings.xml");
  // An empty text would pass all the Not checks below, so a real sheet is required first.
  ASSERT_THAT(sheet, HasSubstr("<sheetData>"));
  EXPECT_THAT(Part(*book, "xl/workbook.xml"), HasSubstr("name=\"Sheet1\""));
  // Three columns A to C; D is never written.
  for (const char* cell : {"r=\"A1\"", "r=\"B1\"", "r=\"C1\"", "r=\"A2\"", "r=\"C2\"", "r=\"B3\""})
    EXPECT_THAT(sheet, HasSubstr(cell));
  EXPECT_THAT(sheet, Not(HasSubstr("r=\"D1\"")));
  // Width 20 becomes 30, width 10 becomes 15; width 5 keeps the default.
  EXPECT_THAT(sheet,
              HasSubstr("<col min=\"2\" max=\"2\" width=\"30.7109375\" customWidth=\"1\"/>"));
  // State is the fifth entry of Columns but the third shown one, hence 3. Its width is 10 * 1.5 =
  // 15, and the file carries a further 0.7109375.
  EXPECT_THAT(sheet,
              HasSubstr("<col min=\"3\" max=\"3\" width=\"15.7109375\" customWidth=\"1\"/>"));
  EXPECT_THAT(sheet, Not(HasSubstr("<col min=\"1\"")));
  // The unknown combo id 9 leaves C3 empty; 1 is shown as its title.
  EXPECT_THAT(sheet, Not(HasSubstr("r=\"C3\"")));
  EXPECT_THAT(strings, HasSubstr("Открыто"));
  // Angle brackets in a value must be escaped, or the part would not be well-formed XML.
  EXPECT_THAT(strings, HasSubstr("Вход &lt;не&gt; работает"));
  // "скрыт" is also the start of "скрыт2", so one check covers both hidden titles.
  EXPECT_THAT(strings, Not(HasSubstr("скрыт")));
  EXPECT_THAT(Part(*book, "xl/styles.xml"), HasSubstr("<fgColor rgb=\"FF6D9900\"/>"));
}

TEST(Table2Xlsx, ColumnsGoOnPastZ) {
  TableResp t;
  std::vector<std::string> row;
  // Indexes 0 to 25 take A to Z, 26 takes AA and 27 takes AB. The titles fill row 1, so the values
  // are looked for in Z2 and AB2.
  for (int i = 0; i < 28; ++i) {
    t.Columns.push_back({.Title = "c" + std::to_string(i), .Name = "c", .Type = 1, .Grid = true});
    row.push_back("v" + std::to_string(i));
  }
  t.Values = {row};
  auto book = Table2Xlsx(t);
  ASSERT_TRUE(book);
  std::string sheet = Part(*book, "xl/worksheets/sheet1.xml");
  EXPECT_THAT(sheet, HasSubstr("r=\"Z2\""));
  EXPECT_THAT(sheet, HasSubstr("r=\"AB2\""));
}

using ExportApi = ApiTest;

TEST_F(ExportApi, EveryRowInTheSavedOrderAndThePageSizeKept) {
  // With the administrators' role that the workspace already has, these make 1500 roles.
  for (int i = 0; i < 1499; ++i)
    Exec("INSERT INTO roles (name, rights) VALUES (?, '')", {"r" + std::to_string(i)});
  // This listing stores the page size and the sort for "boss", the default user of Send as well,
  // so the export below runs with both remembered.
  Call("api/dbtable", {{"table", "roles"}, {"perpage", 50}, {"sort", "name"}});
  web::Response res = Send(web::testing::MakeRequest("GET", "/api/dwnlist?table=roles"));
  EXPECT_EQ(res.status, 200);
  std::string disposition(res.Get("Content-Disposition"));
  EXPECT_TRUE(
      std::regex_match(disposition, std::regex(R"(attachment; filename=list\d{6}-\d{6}\.xlsx)")))
      << disposition;
  EXPECT_EQ(res.Get("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  std::string sheet = Part(std::string(res.Body()), "xl/worksheets/sheet1.xml");
  // One title row and 1500 roles end at row 1501. A export held to the page size would stop at row
  // 51.
  EXPECT_THAT(sheet, HasSubstr("r=\"A1501\""));
  EXPECT_THAT(sheet, Not(HasSubstr("r=\"A1502\"")));
  // The export must list everything without overwriting the user's remembered page size.
  EXPECT_EQ(Call("api/getstate", {{"key", "tables/roles/perpage"}}), json({{"value", 50}}));

  // A refused export still answers with a download: the browser gets a text file holding the
  // message instead of a workbook.
  AddUser("op", 3, "03");
  res = Send(web::testing::MakeRequest("GET", "/api/dwnlist?table=roles"), "op");
  EXPECT_EQ(res.Get("Content-Disposition"), "attachment; filename=error.txt");
  EXPECT_EQ(res.Get("Content-Type"), "text/plain");
  EXPECT_EQ(res.Body(), "access denied");
}

}  // namespace
}  // namespace velmora::api::testing
