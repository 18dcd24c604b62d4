// SQLite connections: the reader pool, the single writer, per-connection statement caches,
// cursors and write transactions.
#include <sqlite3.h>

#include <cctype>
#include <condition_variable>

#include "core/format.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/spin.h"
#include "db/db.h"
#include "db/like.h"
#include "db/search.h"
#include "db/walvfs.h"

namespace velmora::db {

namespace detail {

// The writer's commits leave the log's sync to the thread that commits (DB::CommitWriter), but
// a checkpoint must find the log on the disk before it copies the log into the database. This
// replaces SQLite's own checkpoint after a commit (same size, same mode), with real syncs.
constexpr int kCheckpointPages = 1000;
int LogHook(void*, sqlite3* db, const char* name, int pages) {
  if (pages >= kCheckpointPages) {
    const bool deferring = DeferLogSyncs(false);
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    DeferLogSyncs(deferring);
  }
  return SQLITE_OK;
}

// One SQLite connection and the statements prepared on it, kept by SQL text. A statement in use
// by a cursor is marked busy; a second user of the same text gets a statement of its own.
class Conn {
 public:
  // Dynamic listings make many distinct texts; past this many the idle ones are dropped.
  static constexpr std::size_t kCacheLimit = 64;

  explicit Conn(sqlite3* db) : db_(db) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
    sqlite3_close_v2(db_);
  }

  static Result<std::unique_ptr<Conn>> Open(const std::filesystem::path& path, bool reader,
                                            bool mapped = false) {
    // Nothing reads SQLite's memory statistics, and keeping them takes a process-wide lock
    // around every allocation of every connection. Only possible before SQLite's first use.
    [[maybe_unused]] static const bool configured =
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    // A new database is its owner's alone; SQLite gives its journal files the same permissions.
    if (auto made = core::platform::CreateFileIfMissing(path); !made)
      return Fail(made.error().Message());
    sqlite3* handle = nullptr;
    // The writer, which syncs every commit, gathers each commit's log writes into one.
    int rc = sqlite3_open_v2(path.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             reader ? nullptr : GatheringVFS());
    auto conn = std::make_unique<Conn>(handle);
    conn->mapped_ = mapped;
    if (rc != SQLITE_OK) {
      return Fail(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    }
    sqlite3_extended_result_codes(handle, 1);
    // Filters compare texts in any alphabet without regard to case, not ASCII letters only.
    if (!RegisterLike(handle)) return Fail(sqlite3_errmsg(handle));
    // The search ranks the index's matches with functions of its own.
    if (!RegisterSearchRank(handle)) return Fail(sqlite3_errmsg(handle));
    sqlite3_busy_timeout(handle, static_cast<int>(DB::kBusyTimeout.count()));
    // WAL lets readers run beside the writer; it is stored in the file, so the writer sets it.
    // Readers read through their page cache and do not map the file: SQLite drops a reader's
    // mapping whenever the database changed since its last read, and the unmapping (with the
    // page faults after it and the address-space lock it takes) cost a webhook that reads after
    // every commit a third of its CPU. Searches, which read thousands of scattered pages that
    // would otherwise be copied one system call each, use readers of their own that map it.
    const char* setup = !reader  ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                        : mapped ? "PRAGMA synchronous=FULL; PRAGMA query_only=1; "
                                   "PRAGMA mmap_size=2147418112;"
                                 : "PRAGMA synchronous=FULL; PRAGMA query_only=1;";
    char* message = nullptr;
    if (sqlite3_exec(handle, setup, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(handle);
      sqlite3_free(message);
      return Fail(text);
    }
    if (!reader) sqlite3_wal_hook(handle, LogHook, nullptr);
    return conn;
  }

  sqlite3* Handle() const { return db_; }
  bool Mapped() const { return mapped_; }

  Error LastError() const { return Error(sqlite3_errmsg(db_)); }

  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    bool cached = false;
  };

  Result<Prepared> Prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second.busy) {
      it->second.busy = true;
      return Prepared{it->second.stmt, true};
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(LastError());
    if (stmt == nullptr) return Fail("sql: empty statement");
    // One statement per call: anything after it would be silently ignored otherwise.
    for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
      if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
        sqlite3_finalize(stmt);
        return Fail("sql: more than one statement in one call");
      }
    }
    if (it != cache_.end()) return Prepared{stmt, false};
    if (cache_.size() >= kCacheLimit) DropIdle();
    cache_.emplace(std::string(sql), Entry{stmt, true});
    return Prepared{stmt, true};
  }

  // Makes a statement ready for its next user: reset, bindings cleared, no longer busy.
  void Done(sqlite3_stmt* stmt, bool cached) {
    if (!cached) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& [sql, entry] : cache_) {
      if (entry.stmt == stmt) {
        entry.busy = false;
        break;
      }
    }
  }

  Status Bind(sqlite3_stmt* stmt, const Args& args) {
    int count = sqlite3_bind_parameter_count(stmt);
    if (count != static_cast<int>(args.size())) {
      return Failf("sql: expected %d arguments, got %d", count, args.size());
    }
    for (int i = 0; i < count; ++i) {
      const Arg::Variant& v = args[static_cast<std::size_t>(i)].Get();
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::monostate>(v)) {
        rc = sqlite3_bind_null(stmt, i + 1);
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(stmt, i + 1, *n);
      } else if (auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(stmt, i + 1, *d);
      } else {
        const std::string& s = std::get<std::string>(v);
        rc = sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return std::unexpected(LastError());
    }
    return {};
  }

  Result<ExecResult> Exec(std::string_view sql, const Args& args) {
    auto prepared = Prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    sqlite3_stmt* stmt = prepared->stmt;
    if (auto bound = Bind(stmt, args); !bound) {
      Done(stmt, prepared->cached);
      return std::unexpected(bound.error());
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    Result<ExecResult> result;
    if (rc == SQLITE_DONE) {
      result = ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
    } else {
      result = std::unexpected(LastError());
    }
    Done(stmt, prepared->cached);
    return result;
  }

 private:
  struct Entry {
    sqlite3_stmt* stmt;
    bool busy;
  };

  void DropIdle() {
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (it->second.busy) {
        ++it;
      } else {
        sqlite3_finalize(it->second.stmt);
        it = cache_.erase(it);
      }
    }
  }

  sqlite3* db_;
  bool mapped_ = false;
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> cache_;
};

}  // namespace detail

// --- Rows ---

Rows::Rows(detail::Conn* conn, sqlite3_stmt* stmt, bool cached, DB* pool)
    : conn_(conn), stmt_(stmt), cached_(cached), pool_(pool) {}

Rows::Rows(Rows&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_),
      done_(other.done_),
      pool_(std::exchange(other.pool_, nullptr)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Release();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    done_ = other.done_;
    pool_ = std::exchange(other.pool_, nullptr);
  }
  return *this;
}

Rows::~Rows() { Release(); }

void Rows::Release() {
  if (stmt_ != nullptr) conn_->Done(stmt_, cached_);
  if (pool_ != nullptr && conn_ != nullptr) pool_->ReturnReader(conn_);
  stmt_ = nullptr;
  conn_ = nullptr;
  pool_ = nullptr;
}

Result<bool> Rows::Next() {
  if (stmt_ == nullptr || done_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->LastError());
}

int Rows::Columns() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string Rows::Name(int i) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, i) : nullptr;
  return name ? name : "";
}

std::vector<std::string> Rows::Names() const {
  std::vector<std::string> names;
  for (int i = 0; i < Columns(); ++i) names.push_back(Name(i));
  return names;
}

bool Rows::IsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

std::int64_t Rows::Int(int i) const { return sqlite3_column_int64(stmt_, i); }

double Rows::Float(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Rows::Text(int i) const {
  const unsigned char* text = sqlite3_column_text(stmt_, i);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::int64_t> Rows::OptInt(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}

std::optional<std::string> Rows::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

std::vector<std::string> Rows::Texts() const {
  std::vector<std::string> texts;
  int n = Columns();
  texts.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) texts.push_back(Text(i));
  return texts;
}

// --- Querier helpers ---

Result<std::int64_t> Querier::QueryInt(std::string_view sql, const Args& args) {
  auto rows = Query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  auto next = rows->Next();
  if (!next) return std::unexpected(next.error());
  if (!*next) return Fail("sql: no rows in result set", ErrorKind::NoRows);
  return rows->Int(0);
}

Result<std::string> Querier::QueryText(std::string_view sql, const Args& args) {
  auto rows = Query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  auto next = rows->Next();
  if (!next) return std::unexpected(next.error());
  if (!*next) return Fail("sql: no rows in result set", ErrorKind::NoRows);
  return rows->Text(0);
}

Result<std::optional<std::vector<std::string>>> Querier::QueryRow(std::string_view sql,
                                                                  const Args& args) {
  auto rows = Query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  auto next = rows->Next();
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>{rows->Texts()};
}

namespace {

Result<Rows> StartQuery(detail::Conn* conn, std::string_view sql, const Args& args,
                        auto make_rows) {
  auto prepared = conn->Prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto bound = conn->Bind(prepared->stmt, args); !bound) {
    conn->Done(prepared->stmt, prepared->cached);
    return std::unexpected(bound.error());
  }
  return make_rows(prepared->stmt, prepared->cached);
}

const Error& ClosedError() {
  static const Error error("sql: database is closed");
  return error;
}

}  // namespace

// --- Tx ---

namespace detail {
// The work of transactions that committed into the writer's open transaction, waiting for one
// disk commit of all of them.
struct SharedCommit {
  int members = 0;
  bool done = false;
  Status outcome;
  // Wakes this commit's members only: those of the next one, already waiting, sleep on.
  std::condition_variable cv;
};
}  // namespace detail

namespace {
// How long a thread that finds the writer held watches for it before it sleeps.
constexpr std::chrono::microseconds kWriterWatch{150};
// Transactions a shared commit takes at most before it goes to disk.
constexpr int kMaxShared = 64;
constexpr std::string_view kMember = "SAVEPOINT velmora_member";
constexpr std::string_view kMemberRelease = "RELEASE velmora_member";
constexpr std::string_view kMemberRollback = "ROLLBACK TO velmora_member";
}  // namespace

Tx::Tx(Tx&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      conn_(std::exchange(other.conn_, nullptr)),
      joined_(other.joined_) {}

Tx::~Tx() {
  if (conn_ != nullptr) (void)Rollback();
}

Status Tx::End() {
  conn_ = nullptr;
  return db_->UnlockWriter();
}

Status Tx::EndMember(bool keep) {
  if (keep) {
    if (auto released = conn_->Exec(kMemberRelease, {}); !released) {
      (void)EndMember(false);
      return std::unexpected(released.error());
    }
    return {};
  }
  if (sqlite3_get_autocommit(conn_->Handle()) != 0) {
    // SQLite ended the whole transaction on an error: the work that committed into it is gone.
    if (auto shared = std::move(db_->shared_))
      db_->Resolve(*shared, Fail("sql: the shared commit was rolled back by an error"));
    return {};
  }
  Status result;
  if (auto undone = conn_->Exec(kMemberRollback, {}); !undone)
    result = std::unexpected(undone.error());
  if (auto released = conn_->Exec(kMemberRelease, {}); !released && result)
    result = std::unexpected(released.error());
  return result;
}

Status Tx::Commit() {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  if (joined_) {
    if (auto released = EndMember(true); !released) {
      (void)End();
      return released;
    }
  } else {
    auto done = db_->CommitWriter();
    if (!done) {
      (void)End();
      return std::unexpected(done.error());
    }
    ++db_->disk_commits_;
    return End();
  }
  Status outcome = db_->FinishShared();
  Status synced = End();
  return outcome ? synced : outcome;
}

Status Tx::CommitShared() {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  const bool others = db_->writer_waiting_.load() > 0;
  // Without an open transaction (SQLite ended it on an error) there is nothing to share:
  // Commit reports the failure.
  if (!others || sqlite3_get_autocommit(conn_->Handle()) != 0 ||
      (db_->shared_ && db_->shared_->members >= kMaxShared))
    return Commit();
  if (joined_) {
    if (auto released = EndMember(true); !released) {
      (void)End();
      return released;
    }
  }
  if (!db_->shared_) db_->shared_ = std::make_shared<detail::SharedCommit>();
  auto shared = db_->shared_;
  ++shared->members;
  DB* db = db_;
  (void)End();
  return db->AwaitShared(shared);
}

Status Tx::RunBeforeCommit() {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  return db_->RunBeforeCommit(true);
}

Status Tx::Rollback() {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  Status result;
  if (joined_) {
    // Only this transaction's own work goes; what committed into the shared one stays, and
    // goes to disk now unless another writer is there to finish it.
    result = EndMember(false);
    if (db_->writer_waiting_.load() == 0) (void)db_->FinishShared();
  } else if (sqlite3_get_autocommit(conn_->Handle()) == 0) {
    auto done = conn_->Exec("ROLLBACK", {});
    if (!done) result = std::unexpected(done.error());
  }
  (void)End();
  return result;
}

std::int64_t Tx::LastInsertId() const {
  return conn_ ? sqlite3_last_insert_rowid(conn_->Handle()) : 0;
}

Result<Rows> Tx::DoQuery(std::string_view sql, const Args& args) {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  return StartQuery(conn_, sql, args, [this](sqlite3_stmt* stmt, bool cached) {
    return Rows(conn_, stmt, cached, nullptr);
  });
}

Result<ExecResult> Tx::DoExec(std::string_view sql, const Args& args) {
  if (conn_ == nullptr) return Fail("sql: transaction has already been committed or rolled back");
  return conn_->Exec(sql, args);
}

// --- DB: connections ---

DB::DB(std::filesystem::path path, const Base* base) : path_(std::move(path)), base_(base) {}

DB::~DB() { Close(); }

Result<std::unique_ptr<detail::Conn>> DB::Connect(bool reader, bool mapped) {
  return detail::Conn::Open(path_, reader, mapped);
}

namespace {
// Scopes of MappedReads open on this thread.
thread_local int mapped_reads = 0;
}  // namespace

MappedReads::MappedReads() { ++mapped_reads; }
MappedReads::~MappedReads() { --mapped_reads; }

Result<detail::Conn*> DB::LeaseReader() {
  const bool mapped = mapped_reads > 0;
  {
    std::lock_guard lock(readers_mu_);
    if (closed_) return std::unexpected(ClosedError());
    for (auto it = idle_readers_.rbegin(); it != idle_readers_.rend(); ++it) {
      if ((*it)->Mapped() != mapped) continue;
      detail::Conn* conn = it->release();
      idle_readers_.erase(std::next(it).base());
      return conn;
    }
  }
  // Opening takes a while; other readers need not wait for it.
  auto conn = Connect(true, mapped);
  if (!conn) return std::unexpected(conn.error());
  return conn->release();
}

void DB::ReturnReader(detail::Conn* conn) {
  std::unique_ptr<detail::Conn> owned(conn);
  std::lock_guard lock(readers_mu_);
  if (!closed_ && idle_readers_.size() < kIdleReaders) idle_readers_.push_back(std::move(owned));
}

Result<detail::Conn*> DB::LockWriter() {
  // A second writer on the same thread would wait for itself until the timeout.
  if (writer_owner_.load() == std::this_thread::get_id()) {
    return Fail("sql: this thread already holds the database writer");
  }
  ++writer_waiting_;
  bool locked = writer_mu_.try_lock();
  if (!locked) {
    // A transaction holds the writer for tens of microseconds, about what a sleep and a wake-up
    // cost: a thread watches for it first while no more wait (itself and the watching ones
    // among them) than may watch. With many, the watching ones would keep taking the writer
    // ahead of those asleep on it.
    if (static_cast<unsigned>(writer_waiting_.load()) <= core::SpareWatchers())
      locked = core::WatchFor(kWriterWatch, [&] { return writer_mu_.try_lock(); });
    if (!locked) locked = writer_mu_.try_lock_for(kBusyTimeout);
  }
  --writer_waiting_;
  if (!locked) return Fail("database is locked");
  if (writes_stopped_.load()) {
    writer_mu_.unlock();
    return std::unexpected(WritesStopped());
  }
  if (writer_ == nullptr) {
    writer_mu_.unlock();
    return std::unexpected(ClosedError());
  }
  writer_owner_.store(std::this_thread::get_id());
  return writer_.get();
}

void DB::CheckLogSyncs() {
  if (!detail::TakeFailedLogSync()) return;
  std::lock_guard lock(sync_mu_);
  (void)StopWrites("sync: disk I/O error");
}

Status DB::UnlockWriter() {
  CheckLogSyncs();
  const std::uint64_t owed = std::exchange(log_owed_, 0);
  auto finished = std::exchange(finished_, {});
  writer_owner_.store(std::thread::id{});
  writer_mu_.unlock();
  return SyncAndResolve(owed, std::move(finished));
}

Status DB::SyncAndResolve(std::uint64_t upto, std::vector<Finished> finished) {
  Status synced = upto != 0 ? SyncLog(upto) : Status{};
  for (auto& [shared, outcome] : finished) Resolve(*shared, outcome ? synced : outcome);
  return synced;
}

Status DB::RunBeforeCommit(bool all) {
  if (!before_commit_ || sqlite3_get_autocommit(writer_->Handle()) != 0) return {};
  auto done = writer_->Exec(before_commit_->work, {all ? std::int64_t{1} : before_commit_->batch});
  if (done && done->Changes > 0) done = writer_->Exec(before_commit_->clear, {});
  if (done) return {};
  // A table of the step dropped while the program runs ends the step, not every commit after.
  for (const std::string& table : before_commit_->tables) {
    if (sqlite3_table_column_metadata(writer_->Handle(), "main", table.c_str(), nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr) != SQLITE_OK) {
      before_commit_.reset();
      return {};
    }
  }
  return std::unexpected(done.error());
}

Status DB::SetBeforeCommit(std::optional<BeforeCommit> step) {
  auto conn = LockWriter();
  if (!conn) return std::unexpected(conn.error());
  // A shared commit still open is finished with the step it began with.
  (void)FinishShared();
  before_commit_ = std::move(step);
  return UnlockWriter();
}

Result<ExecResult> DB::CommitWriter() {
  // A shared commit still open when the writes were stopped is not made.
  if (writes_stopped_.load()) {
    (void)writer_->Exec("ROLLBACK", {});
    return std::unexpected(WritesStopped());
  }
  if (auto ran = RunBeforeCommit(false); !ran) {
    (void)writer_->Exec("ROLLBACK", {});
    return std::unexpected(ran.error());
  }
  const bool deferring = detail::DeferLogSyncs(true);
  auto done = writer_->Exec("COMMIT", {});
  detail::DeferLogSyncs(deferring);
  if (detail::TakeOwedLogSync()) log_owed_ = ++log_written_;
  if (!done && sqlite3_get_autocommit(writer_->Handle()) == 0) (void)writer_->Exec("ROLLBACK", {});
  return done;
}

Status DB::SyncLog(std::uint64_t upto) {
  // More at once only add flushes of the disk that the ones under way already make.
  constexpr int kMaxSyncs = 4;
  std::unique_lock lock(sync_mu_);
  for (;;) {
    if (log_synced_ >= upto) return {};
    if (writes_stopped_.load()) return std::unexpected(Error(stopped_error_));
    if (sync_begun_ < upto && syncs_running_ < kMaxSyncs) break;
    sync_ended_.wait(lock);
  }
  int fd = -1;
  if (!sync_fds_.empty()) {
    fd = sync_fds_.back();
    sync_fds_.pop_back();
  } else {
    if (log_closed_) return std::unexpected(ClosedError());
    auto opened = core::platform::OpenForSync(log_path_);
    if (!opened) return std::unexpected(opened.error());
    fd = *opened;
    if (!std::exchange(log_opened_, true)) {
      // The log may be new: its entry in the folder must reach the disk as well.
      const std::filesystem::path folder = log_path_.parent_path();
      (void)core::platform::SyncPath(folder.empty() ? std::filesystem::path(".") : folder);
    }
  }
  // Every commit counted here is in the file already: the sync covers it.
  const std::uint64_t written = log_written_.load();
  sync_begun_ = written;
  ++syncs_running_;
  lock.unlock();
  detail::RunLogSyncHook();
  Status synced = detail::TakeLogSyncFault() ? Status(Fail("sync: Input/output error"))
                                             : core::platform::SyncData(fd);
  lock.lock();
  --syncs_running_;
  sync_fds_.push_back(fd);
  if (synced) {
    ++log_syncs_;
    log_synced_ = std::max(log_synced_, written);
  } else {
    synced = std::unexpected(StopWrites(synced.error().Message()));
  }
  lock.unlock();
  sync_ended_.notify_all();
  return synced;
}

Error DB::StopWrites(std::string_view cause) {
  if (!writes_stopped_.load()) {
    stopped_error_ = core::Sprintf(
        "sql: the database log could not be synced to the disk (%s): writes are stopped until "
        "the server is restarted",
        cause);
    core::ErrFunc("db.SyncLog", core::Sprintf("%s: %s", path_.string(), stopped_error_));
    writes_stopped_.store(true);
  }
  return Error(stopped_error_);
}

Error DB::WritesStopped() {
  std::lock_guard lock(sync_mu_);
  return Error(stopped_error_);
}

Status DB::FinishShared() {
  if (!shared_) return {};
  auto shared = std::move(shared_);
  auto done = CommitWriter();
  Status outcome;
  if (!done) {
    outcome = std::unexpected(done.error());
  } else {
    ++disk_commits_;
  }
  finished_.emplace_back(std::move(shared), outcome);
  return outcome;
}

void DB::Resolve(detail::SharedCommit& shared, Status outcome) {
  {
    std::lock_guard lock(shared_mu_);
    shared.outcome = std::move(outcome);
    shared.done = true;
  }
  shared.cv.notify_all();
}

Status DB::AwaitShared(const std::shared_ptr<detail::SharedCommit>& shared) {
  // The writers that were waiting finish the commit: the last of them finds nobody behind it.
  // Should none of them do so in time (one gave up waiting), this thread finishes it itself.
  constexpr auto kPatience = std::chrono::milliseconds(50);
  {
    std::unique_lock lock(shared_mu_);
    if (shared->cv.wait_for(lock, kPatience, [&] { return shared->done; })) return shared->outcome;
  }
  writer_mu_.lock();
  writer_owner_.store(std::this_thread::get_id());
  // Whoever holds the writer with a shared commit open finishes it before anything else, so it
  // is either finished or still the open one; once finished, it is done when its log is synced.
  if (writer_ != nullptr) (void)FinishShared();
  (void)UnlockWriter();
  std::unique_lock lock(shared_mu_);
  shared->cv.wait(lock, [&] { return shared->done; });
  return shared->outcome;
}

void DB::Close() {
  {
    ++writer_waiting_;
    std::lock_guard lock(writer_mu_);
    --writer_waiting_;
    if (writer_ != nullptr) (void)FinishShared();
    CheckLogSyncs();
    // Every commit written goes to the disk now: a commit whose thread let the writer go and
    // has not synced yet finds it done, and the file is not opened again.
    log_owed_ = 0;
    (void)SyncAndResolve(log_written_.load(), std::exchange(finished_, {}));
    writer_.reset();
  }
  {
    // A sync still under way on another thread keeps its descriptor until it ends.
    std::unique_lock lock(sync_mu_);
    sync_ended_.wait(lock, [&] { return syncs_running_ == 0; });
    log_closed_ = true;
    for (int fd : sync_fds_) core::platform::CloseFile(fd);
    sync_fds_.clear();
  }
  std::lock_guard lock(readers_mu_);
  closed_ = true;
  idle_readers_.clear();
}

Result<std::unique_ptr<DB>> DB::OpenDB(std::string_view driver, const std::filesystem::path& path,
                                       const Base* base) {
  if (driver != "sqlite" && driver != "sqlite3") return Failf("sql: unknown driver %s", driver);
  std::unique_ptr<DB> db(new DB(path, base ? base : &db::GetBase()));
  auto writer = db->Connect(false);
  if (!writer) return std::unexpected(writer.error());
  db->writer_ = std::move(*writer);
  // The log's name as SQLite makes it (the file exists from the first commit on, and the
  // writer keeps it for as long as it is open).
  const char* file = sqlite3_db_filename(db->writer_->Handle(), "main");
  if (file != nullptr && *file != '\0') db->log_path_ = sqlite3_filename_wal(file);
  // A first reader proves that the file can be read beside the writer.
  auto reader = db->LeaseReader();
  if (!reader) return std::unexpected(reader.error());
  db->ReturnReader(*reader);
  return db;
}

Result<Tx> DB::Begin() {
  auto conn = LockWriter();
  if (!conn) return std::unexpected(conn.error());
  // Work that committed into the open transaction waits for its disk commit: a new
  // transaction joins it as a savepoint of its own.
  const bool join = shared_ != nullptr;
  auto begun = (*conn)->Exec(join ? kMember : "BEGIN IMMEDIATE", {});
  if (!begun) {
    if (join) (void)FinishShared();
    (void)UnlockWriter();
    return std::unexpected(begun.error());
  }
  return Tx(this, *conn, join);
}

Result<Rows> DB::DoQuery(std::string_view sql, const Args& args) {
  auto conn = LeaseReader();
  if (!conn) return std::unexpected(conn.error());
  auto rows = StartQuery(*conn, sql, args, [this, conn = *conn](sqlite3_stmt* stmt, bool cached) {
    return Rows(conn, stmt, cached, this);
  });
  if (!rows) ReturnReader(*conn);
  return rows;
}

Result<ExecResult> DB::DoExec(std::string_view sql, const Args& args) {
  auto conn = LockWriter();
  if (!conn) return std::unexpected(conn.error());
  // A statement of its own is its own transaction: a shared commit still open goes first.
  (void)FinishShared();
  auto result = (*conn)->Exec(sql, args);
  if (result && sqlite3_get_autocommit((*conn)->Handle()) != 0) {
    ++disk_commits_;
    // What the statement left for the step before a commit is done in a transaction of its own.
    if (before_commit_ && result->Changes > 0 && (*conn)->Exec("BEGIN IMMEDIATE", {})) {
      if (CommitWriter()) ++disk_commits_;
    }
  }
  (void)UnlockWriter();
  return result;
}

}  // namespace velmora::db
