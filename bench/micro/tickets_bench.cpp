// Ticket creation from four threads at once, and the floor under it: single-row commits of raw
// SQLite (WAL, synchronous=FULL, one connection per thread) from four threads, on the same disk
// and with the same message text. NewTicket writes a ticket and its first message in one
// transaction through the workspace's writer connection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/app.h"
#include "core/lang.h"
#include "db/base.h"
#include "tickets/tickets.h"
#include "web/web.h"
#include "ws/ws.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// About 1 KB of Markdown, the first message of every ticket made here.
std::string MessageText() {
  std::string text =
      "Здравствуйте! После обновления **не открывается** личный кабинет.\n\n"
      "Что уже пробовали:\n- перезагрузка\n- другой браузер\n\n";
  while (text.size() < 1000) text += "Ошибка появляется при входе, код `500`. ";
  return text;
}

fs::path TempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// One workspace made as the program makes it, shared by every NewTicket run of the process.
struct Workspace {
  fs::path top;
  ws::WS* ws = nullptr;

  Workspace() {
    top = TempFolder("velmora-tickets-bench");
    if (top.empty() || !db::InitBase()) return;
    core::SetAppDir(top);
    core::Config cfg;
    cfg.host = "localhost";  // nothing goes to Telegram
    cfg.jwt = "123456789abc";
    cfg.salt = "123456789abcdefg";
    core::SetConfig(cfg);
    std::error_code ec;
    fs::create_directory(top / "ws", ec);
    if (FILE* f = std::fopen((top / "ws.txt").c_str(), "w")) std::fclose(f);
    if (!ws::ReadList()) return;
    auto id = ws::Create("bench", "not a password hash");
    if (!id) return;
    ws = ws::GetByID(*id);
  }
  ~Workspace() {
    ws::ResetForTests();
    std::error_code ec;
    if (!top.empty()) fs::remove_all(top, ec);
  }
};

Workspace& Desk() {
  static Workspace desk;
  return desk;
}

// A request of the workspace as a route's handler gets it.
struct Call {
  web::Request req;
  web::Response res;
  web::Web w;
  Call(const char* target, ws::WS* ws) : w(req, res) {
    req.Method = "POST";
    req.Target = target;
    w.WS = ws;
    w.Lang = &core::DefaultLang();
  }
};

// NewTicket from four threads: new tickets per second over all threads.
void BM_NewTicket(benchmark::State& state) {
  Workspace& desk = Desk();  // made once, by the first thread that gets here
  if (desk.ws == nullptr) {
    state.SkipWithError("cannot make the workspace");
    return;
  }
  Call call("/tickets/post", desk.ws);
  web::Web& w = call.w;
  const std::string text = MessageText();
  std::int64_t failed = 0;
  for (auto _ : state) {
    tickets::NewTicketReq ticket{.Title = "Не открывается личный кабинет",
                                 .Text = text,
                                 .Source = "web",
                                 .Username = "Клиент",
                                 .Email = "client@example.com"};
    if (!tickets::NewTicket(w, ticket) || ticket.Hash.empty()) ++failed;
  }
  if (failed > 0) state.SkipWithError("NewTicket failed");
  state.counters["tickets/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewTicket)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A customer's message to the open ticket of a chat, as a bot's webhook stores it, from four
// threads (each its own chat, so each thread's messages go to one ticket that grows): messages
// per second over all threads.
void BM_NewTopicFromChat(benchmark::State& state) {
  Workspace& desk = Desk();
  if (desk.ws == nullptr) {
    state.SkipWithError("cannot make the workspace");
    return;
  }
  Call call("/tg/1-1", desk.ws);
  web::Web& w = call.w;
  const std::string text = MessageText();
  const std::int64_t chat = 1000 + state.thread_index();
  std::int64_t failed = 0;
  for (auto _ : state) {
    tickets::NewTicketReq message{
        .Title = "notitle", .Text = text, .Source = "bot", .Username = "Клиент", .ChatID = chat,
        .BotID = 1};
    if (!tickets::NewTicket(w, message)) ++failed;
  }
  if (failed > 0) state.SkipWithError("NewTicket failed");
  state.counters["messages/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewTopicFromChat)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The raw database made once for every thread of the process: WAL, one table.
struct RawFile {
  fs::path top;
  fs::path file;
  RawFile() {
    top = TempFolder("velmora-raw-bench");
    if (top.empty()) return;
    file = top / "raw.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE topics (id INTEGER PRIMARY KEY, "
                     "ticket INTEGER, text TEXT, time INTEGER, userid INTEGER);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      file.clear();
    }
    sqlite3_close(db);
  }
  ~RawFile() {
    std::error_code ec;
    if (!top.empty()) fs::remove_all(top, ec);
  }
};

RawFile& Raw() {
  static RawFile raw;
  return raw;
}

// Single-row commits (each INSERT its own transaction) from four threads, each with its own
// connection: commits per second over all threads.
void BM_RawSQLiteCommit(benchmark::State& state) {
  RawFile& raw = Raw();
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  // The file is in WAL mode since its creation; the busy timeout comes first, as the threads
  // open their connections at the same moment.
  if (raw.file.empty() || sqlite3_open(raw.file.c_str(), &db) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO topics (ticket, text, time, userid) VALUES (?, ?, ?, 0)",
                         -1, &insert, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the raw database");
    sqlite3_close(db);
    return;
  }
  const std::string text = MessageText();
  std::int64_t failed = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(insert, 1, ++n);
    sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, 1700000000 + n);
    if (sqlite3_step(insert) != SQLITE_DONE) ++failed;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  if (failed > 0) state.SkipWithError("an insert failed");
  state.counters["commits/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawSQLiteCommit)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same commits from four threads through one shared connection that a mutex serialises, as
// the program's single writer connection does: no thread ever waits on SQLite's busy handler.
struct SharedWriter {
  std::mutex mutex;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  std::int64_t n = 0;
  SharedWriter() {
    RawFile& raw = Raw();
    if (raw.file.empty() || sqlite3_open(raw.file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO topics (ticket, text, time, userid) VALUES (?, ?, ?, 0)",
                           -1, &insert, nullptr) != SQLITE_OK) {
      sqlite3_finalize(insert);
      insert = nullptr;
    }
  }
  ~SharedWriter() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
};

void BM_RawSQLiteCommitShared(benchmark::State& state) {
  static SharedWriter writer;
  if (writer.insert == nullptr) {
    state.SkipWithError("cannot open the raw database");
    return;
  }
  const std::string text = MessageText();
  std::int64_t failed = 0;
  for (auto _ : state) {
    std::lock_guard guard(writer.mutex);
    sqlite3_bind_int64(writer.insert, 1, ++writer.n);
    sqlite3_bind_text(writer.insert, 2, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(writer.insert, 3, 1700000000 + writer.n);
    if (sqlite3_step(writer.insert) != SQLITE_DONE) ++failed;
    sqlite3_reset(writer.insert);
  }
  if (failed > 0) state.SkipWithError("an insert failed");
  state.counters["commits/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawSQLiteCommitShared)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
