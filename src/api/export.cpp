// Spreadsheet export: route "api/dwnlist" and the workbook writer.
#include <xlsxwriter.h>

#include <chrono>
#include <ctime>
#include <map>

#include "api/api.h"
#include "api/data.h"
#include "core/format.h"
#include "core/platform.h"
#include "ws/states.h"
#include "ws/user.h"

namespace velmora::api {

namespace {

// Turns the library's code into a Status, so that the writer's loops can stop at the first failure
// by testing `st`.
Status XlsxError(lxw_error e) {
  if (e == LXW_NO_ERROR) return {};
  return Fail(std::string("xlsx: ") + lxw_strerror(e));
}

// The export shapes of tables whose screens show them differently, filled at start-up.
std::map<std::string, ExportShape>& Shapes() {
  // A static inside the function is built at its first use, so registering a shape does not depend
  // on the order in which globals are initialised.
  static std::map<std::string, ExportShape> shapes;
  return shapes;
}

// The headers are set before the body is written. The name goes into the header unquoted, so it
// must contain no blanks or semicolons.
void SendFile(web::Web& w, const std::string& name, const std::string& type,
              const std::string& bytes) {
  w.Res.Set("Content-Disposition", "attachment; filename=" + name);
  w.Res.Set("Content-Type", type);
  w.Res.Write(bytes);
}

}  // namespace

void SetExportShape(const std::string& table, ExportShape shape) {
  Shapes()[table] = std::move(shape);
}

// The first error stays in `st` and ends both loops, but control still reaches workbook_close,
// which frees the workbook.
Result<std::string> Table2Xlsx(const TableResp& table) {
  core::platform::MemoryFile file;
  if (!file.Ok()) return Fail("xlsx: cannot create the workbook");
  lxw_workbook* wb = workbook_new(file.Path().c_str());
  if (!wb) return Fail("xlsx: cannot create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* header = workbook_add_format(wb);
  if (!sheet || !header) {
    workbook_close(wb);
    return Fail("xlsx: cannot create the header style");
  }
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_bg_color(header, 0x6D9900);
  format_set_font_color(header, LXW_COLOR_WHITE);

  // Only grid columns are exported, side by side; further columns follow Z as AA, AB, ...
  std::vector<std::size_t> shown;
  // The key is the output column, not the index in table.Columns. With columns id (not grid), name
  // and a combo, `shown` is {1, 2} and the combo's titles are under 1.
  std::map<std::size_t, std::map<std::string, std::string>> combos;  // by position in `shown`
  Status st;
  for (std::size_t i = 0; i < table.Columns.size() && st; ++i) {
    const TableColumn& c = table.Columns[i];
    if (!c.Grid) continue;
    auto col = static_cast<lxw_col_t>(shown.size());
    st = XlsxError(worksheet_write_string(sheet, 0, col, c.Title.c_str(), header));
    // A width of 10 becomes 15 in the sheet; columns of 5 or less keep the sheet's default width.
    if (st && c.Width > 5)
      st = XlsxError(worksheet_set_column(sheet, col, col, c.Width * 1.5, nullptr));
    if (c.Type == db::TypeCombo && !c.List.empty()) {
      auto& items = combos[shown.size()];
      for (const db::ComboItem& item : c.List) items[std::to_string(item.ID)] = item.Title;
    }
    shown.push_back(i);
  }
  for (std::size_t r = 0; r < table.Values.size() && st; ++r) {
    const auto& row = table.Values[r];
    for (std::size_t k = 0; k < shown.size() && st; ++k) {
      // A row with fewer values than there are columns gives empty cells instead of reading past
      // its end.
      std::string_view text = shown[k] < row.size() ? std::string_view(row[shown[k]]) : "";
      std::string value(text);
      if (auto it = combos.find(k); it != combos.end()) {
        auto item = it->second.find(value);
        // An id without an entry in the list becomes empty, so its cell is skipped below and the
        // bare number is not shown.
        value = item == it->second.end() ? std::string() : item->second;
      }
      if (value.empty()) continue;
      // Row 0 holds the headings, hence r + 1. Every value is written as a string, numbers
      // included.
      st = XlsxError(worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1),
                                            static_cast<lxw_col_t>(k), value.c_str(), nullptr));
    }
  }
  // Closing is what writes the file, so it must come before Read. An earlier error in `st` is
  // reported in preference to one from closing.
  Status closed = XlsxError(workbook_close(wb));
  if (!st) return std::unexpected(st.error());
  if (!closed) return std::unexpected(closed.error());
  auto bytes = file.Read();
  if (!bytes) return Fail("xlsx: cannot read the workbook");
  return bytes;
}

Status DwnListApi(web::Web& w) {
  std::string table = w.Query("table");
  std::string branch = w.Query("branch");
  // A failure is sent as a text file and the handler itself returns success, so the user downloads
  // the message instead of a workbook.
  auto fail = [&](const Error& e) {
    SendFile(w, "error.txt", "text/plain", e.Message());
    return Status();
  };
  if (auto st = ws::Access(w.User, table, 1); !st) return fail(st.error());
  TableReq req;
  req.Table = table;
  req.PerPage = 1000;
  req.Page = 1;
  req.NoCount = true;
  // The query value only switches the restriction on; the branch number is taken from the user, so
  // a request cannot name another branch. Users with branch 0 are not restricted.
  if (!branch.empty() && w.User->Branch != 0)
    req.Global = db::LinkedBranch(db::Arg(w.User->Branch));
  auto resp = TableSelect(w, req);
  if (!resp) return fail(resp.error());
  // The shape may change the columns, so it runs before the headings are filled in and the
  // workbook is built.
  if (auto shape = Shapes().find(table); shape != Shapes().end()) shape->second(w, *resp);
  // Every column gets a heading: the id column's is "№", as the table view shows it.
  for (TableColumn& c : resp->Columns) {
    if (c.Title.empty()) c.Title = c.Name == "id" ? w.Lng("shortno") : c.Name;
  }

  auto bytes = Table2Xlsx(*resp);
  if (!bytes) return fail(bytes.error());
  // If the local time cannot be had, a zeroed tm is formatted, and the download still goes out as
  // "list000100-000000.xlsx".
  std::tm tm = core::platform::LocalTime(std::time(nullptr)).value_or(std::tm{});
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%y%m%d-%H%M%S", &tm);
  SendFile(w, core::Sprintf("list%s.xlsx", stamp),
           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", *bytes);
  return {};
}

}  // namespace velmora::api
