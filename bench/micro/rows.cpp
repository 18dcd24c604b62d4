// Rows of 100,000 tickets: grid listings (the first page with filters, a page deep into the
// list, a page sorted by a text column, every matching row as the export asks), reading one row
// for a card, and inserts through Update with and without a 100 KB attachment.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/rows.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr int kTickets = 100000;

// One database of 100,000 tickets answered by three users, made once for all benchmarks.
struct Desk {
  fs::path top;
  std::unique_ptr<db::DB> db;

  Desk() {
    std::string pattern = (fs::temp_directory_path() / "velmora-rows-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    top = pattern;
    fs::create_directories(top / "storage");
    if (!db::InitBase()) return;
    if (!db::DB::Create("sqlite", top / "app.db", top / "storage")) return;
    auto opened = db::DB::Open("sqlite", top / "app.db", top / "storage");
    if (!opened) return;
    auto tx = (*opened)->Begin();
    if (!tx) return;
    (void)tx->Exec("INSERT INTO roles (name) VALUES ('Поддержка')");
    for (const char* name : {"Анна Петрова", "Иван Смирнов", "Ольга Иванова"}) {
      (void)tx->Exec("INSERT INTO users (login, role, name) VALUES (?, 1, ?)", {name, name});
    }
    for (int i = 1; i <= kTickets; ++i) {
      (void)tx->Exec(
          "INSERT INTO tickets (title, state, last, username, email, source, userid) VALUES "
          "(?, ?, ?, ?, ?, ?, ?)",
          {"Не работает принтер в кабинете " + std::to_string(i), i % 3,
           1700000000 + static_cast<std::int64_t>(i) * 60, "Клиент " + std::to_string(i % 500),
           "client" + std::to_string(i % 500) + "@example.com", i % 2 ? "Форма" : "Telegram",
           i % 4});
    }
    if (!tx->Commit()) return;
    db = std::move(*opened);
  }
  ~Desk() {
    db.reset();
    std::error_code ec;
    if (!top.empty()) fs::remove_all(top, ec);
  }
};

Desk& GetDesk() {
  static Desk desk;
  return desk;
}

// The default grid of tickets: every field that is neither hidden nor left out of grids.
db::TableOptions TicketGrid() {
  db::TableOptions options;
  options.Columns = {{"id"},       {"title"}, {"state"},  {"last"},
                     {"username"}, {"email"}, {"source"}, {"userid"}};
  // Answered tickets (a third of them) whose title holds "кабинете 1".
  db::FilterInfo answered, title;
  answered.Column = "state";
  answered.Type = db::FilterEqual;
  answered.Value = "1";
  title.Column = "title";
  title.Type = db::FilterContains;
  title.Value = "кабинете 1";
  options.Filter = {answered, title};
  options.Sort = "last DESC";
  return options;
}

void Listing(benchmark::State& state, db::TableOptions options) {
  Desk& desk = GetDesk();
  if (!desk.db) {
    state.SkipWithError("no database");
    return;
  }
  std::size_t rows = 0;
  std::int64_t count = 0;
  for (auto _ : state) {
    auto list = db::QueryTable(*desk.db, "tickets", options);
    if (!list) {
      state.SkipWithError(list.error().Message().c_str());
      return;
    }
    rows = list->Rows.size();
    count = list->Info.Count;
    benchmark::DoNotOptimize(list->Rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Without counting, the listing reports its page size as the count.
  if (!options.NoCount) state.counters["matching"] = static_cast<double>(count);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RowsTableFirstPage(benchmark::State& state) { Listing(state, TicketGrid()); }
BENCHMARK(BM_RowsTableFirstPage)->Unit(benchmark::kMicrosecond);

// Answered tickets only (a third of all), page 100 of 1,334.
void BM_RowsTableDeepPage(benchmark::State& state) {
  db::TableOptions options = TicketGrid();
  options.Filter.resize(1);
  options.Page = 100;
  Listing(state, options);
}
BENCHMARK(BM_RowsTableDeepPage)->Unit(benchmark::kMicrosecond);

// Every answered ticket, as the spreadsheet export asks: no count, no paging.
void BM_RowsTableEveryMatch(benchmark::State& state) {
  db::TableOptions options = TicketGrid();
  options.Filter.resize(1);
  options.NoCount = true;
  Listing(state, options);
}
BENCHMARK(BM_RowsTableEveryMatch)->Unit(benchmark::kMicrosecond);

// Every ticket sorted by title, a text column without an index: page 50.
void BM_RowsTableSortedByTitle(benchmark::State& state) {
  db::TableOptions options = TicketGrid();
  options.Filter.clear();
  options.Sort = "title";
  options.Page = 50;
  Listing(state, options);
}
BENCHMARK(BM_RowsTableSortedByTitle)->Unit(benchmark::kMicrosecond);

// One ticket read for its card, a different row each time.
void BM_RowsGetRow(benchmark::State& state) {
  Desk& desk = GetDesk();
  if (!desk.db) {
    state.SkipWithError("no database");
    return;
  }
  const std::vector<std::string> names = {"id",       "title", "state",  "last",
                                          "username", "email", "source", "userid"};
  int next = 0;
  for (auto _ : state) {
    next = next % kTickets + 1;
    auto row = db::GetRow(*desk.db, "tickets", std::to_string(next), names);
    if (!row) {
      state.SkipWithError(row.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(row->size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowsGetRow)->Unit(benchmark::kMicrosecond);

// Inserts of a new ticket, each in a transaction of its own (synchronous=FULL).
void BM_RowsUpdateInsert(benchmark::State& state) {
  Desk& desk = GetDesk();
  if (!desk.db) {
    state.SkipWithError("no database");
    return;
  }
  for (auto _ : state) {
    auto id = db::Update(*desk.db, "tickets", "",
                         {{"title", "Новое обращение"}, {"username", "Клиент"}, {"state", 0}});
    if (!id) {
      state.SkipWithError(id.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowsUpdateInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Inserts of a message with a 100 KB attachment: the row, its storage record and the bytes
// packed into a unit file, in one transaction.
void BM_RowsUpdateInsertAttachment(benchmark::State& state) {
  Desk& desk = GetDesk();
  if (!desk.db) {
    state.SkipWithError("no database");
    return;
  }
  const std::string bytes(100 * 1024, 'x');
  db::UpdateOptions options;
  options.Files["files"].push_back(
      {"report.pdf", static_cast<std::int64_t>(bytes.size()), "application/pdf", bytes});
  for (auto _ : state) {
    auto id = db::Update(*desk.db, "topics", "", {{"ticket", "1"}, {"text", "Отчёт во вложении"}},
                         options);
    if (!id) {
      state.SkipWithError(id.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_RowsUpdateInsertAttachment)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
