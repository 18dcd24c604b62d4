// An open workspace database: its connections, transactions, memory tables and settings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/base.h"
#include "db/search_cache.h"
#include "storage/storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

class DB;
namespace detail {
class Conn;
struct SharedCommit;
}  // namespace detail

//! A value bound to one statement parameter: NULL, an integer, a real or a text.
class Arg {
 public:
  //! NULL (monostate), an integer, a real or a text.
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;
  //! NULL.
  Arg() = default;
  //! NULL.
  Arg(std::nullopt_t) {}
  //! NULL.
  Arg(std::nullptr_t) {}
  //! 0 or 1.
  Arg(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  //! Any integer (char types excluded).
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Arg(T i)
      : v_(static_cast<std::int64_t>(i)) {}
  //! A real.
  Arg(double d) : v_(d) {}
  //! A text.
  Arg(std::string s) : v_(std::move(s)) {}
  //! A text.
  Arg(std::string_view s) : v_(std::string(s)) {}
  //! A text.
  Arg(const char* s) : v_(std::string(s)) {}
  //! The value, or NULL when empty.
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }
  //! The held value.
  const Variant& Get() const { return v_; }

 private:
  Variant v_;
};

//! The arguments of one statement, in parameter order.
using Args = std::vector<Arg>;

//! What a statement changed.
struct ExecResult {
  //! Rows inserted, updated or deleted.
  std::int64_t Changes = 0;
  //! Rowid of the last insert made on the connection.
  std::int64_t LastID = 0;
};

//! A cursor over the rows of a query. It keeps its connection until destroyed, so read it and
//! let it go; it must not outlive the DB (or the Tx) that made it. Move-only.
class Rows {
 public:
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  //! Steps to the next row: true when there is one, false at the end, or the SQL error.
  Result<bool> Next();
  //! Number of result columns (known before the first Next).
  int Columns() const;
  //! Name of result column i.
  std::string Name(int i) const;
  //! Names of all result columns.
  std::vector<std::string> Names() const;
  //! True when column i of the current row is NULL.
  bool IsNull(int i) const;
  //! Column i as an integer; NULL reads 0.
  std::int64_t Int(int i) const;
  //! Column i as a real; NULL reads 0.
  double Float(int i) const;
  //! Column i as its raw text (integers and reals in their text form); NULL reads "".
  std::string Text(int i) const;
  //! Column i as an integer, or nothing when NULL.
  std::optional<std::int64_t> OptInt(int i) const;
  //! Column i as text, or nothing when NULL.
  std::optional<std::string> OptText(int i) const;
  //! Every column of the current row as raw text, NULL as "".
  std::vector<std::string> Texts() const;

 private:
  friend class DB;
  friend class Tx;
  Rows(detail::Conn* conn, sqlite3_stmt* stmt, bool cached, DB* pool);
  void Release();

  detail::Conn* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  bool done_ = false;
  // Set when the connection is a reader leased from the pool; it goes back on release.
  DB* pool_ = nullptr;
};

//! What runs statements: the database itself (readers from the pool, writes one at a time) or a
//! write transaction. Operations that "may run in the caller's transaction" take a Querier&.
class Querier {
 public:
  virtual ~Querier() = default;
  //! Runs a query with bound arguments and gives a cursor over its rows.
  Result<Rows> Query(std::string_view sql, const Args& args = {}) { return DoQuery(sql, args); }
  //! Runs a statement with bound arguments to its end.
  Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) { return DoExec(sql, args); }
  //! The first column of the first row as an integer (NULL reads 0); ErrorKind::NoRows when
  //! there is no row.
  Result<std::int64_t> QueryInt(std::string_view sql, const Args& args = {});
  //! The first column of the first row as raw text (NULL reads ""); ErrorKind::NoRows when
  //! there is no row.
  Result<std::string> QueryText(std::string_view sql, const Args& args = {});
  //! The first row as raw texts, or nothing when there is no row.
  Result<std::optional<std::vector<std::string>>> QueryRow(std::string_view sql,
                                                           const Args& args = {});

 protected:
  virtual Result<Rows> DoQuery(std::string_view sql, const Args& args) = 0;
  virtual Result<ExecResult> DoExec(std::string_view sql, const Args& args) = 0;
};

//! A write transaction (BEGIN IMMEDIATE on the writer connection). It holds the database's single
//! writer until it ends and rolls back unless committed. Use it from one thread; pass it down to
//! operations that take a Querier&. Move-only; must not outlive its DB.
class Tx : public Querier {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx() override;

  //! Commits; after a failed commit the transaction is rolled back. Either way it has ended.
  //! Returns once the commit is on the disk. A failed sync of the log is reported as a failure,
  //! although the commit may then be seen and kept; from then on the database takes no more
  //! writes until it is opened again (see LockWriter).
  Status Commit();
  //! Commits as Commit does, but when other threads are waiting for the writer, lets them add
  //! their transactions first and makes all of them durable with one disk commit (one sync
  //! instead of one each). Returns once that commit is done, with its outcome. Only for callers
  //! that hold no lock another writer may need until it returns.
  Status CommitShared();
  //! Rolls back now (the destructor does the same for an open transaction).
  Status Rollback();
  //! Runs the database's step before a commit now, for all it waits for, however few.
  Status RunBeforeCommit();
  //! True until committed or rolled back.
  bool Active() const { return conn_ != nullptr; }
  //! Rowid of the last insert made in this transaction.
  std::int64_t LastInsertId() const;

 protected:
  Result<Rows> DoQuery(std::string_view sql, const Args& args) override;
  Result<ExecResult> DoExec(std::string_view sql, const Args& args) override;

 private:
  friend class DB;
  Tx(DB* db, detail::Conn* conn, bool joined) : db_(db), conn_(conn), joined_(joined) {}
  // Lets the writer go: the outcome of syncing the commits made with it (DB::UnlockWriter).
  Status End();
  // Ends the savepoint of a transaction that joined a shared commit (RELEASE or ROLLBACK TO).
  Status EndMember(bool keep);

  DB* db_ = nullptr;
  detail::Conn* conn_ = nullptr;
  // Begun inside the open transaction of a shared commit, as a savepoint of its own.
  bool joined_ = false;
};

//! Answer of CheckVersion.
struct VersionCheck {
  //! The database is at the schema's version.
  bool Equal = false;
  //! The setting is missing, not a number, or 0.
  bool Zero = false;
  //! The database's version.
  std::int64_t Version = 0;
};

//! The in-memory copy of one memory table.
struct MemTables {
  //! The schema table.
  const Table* table = nullptr;
  //! Rows by id text; values as raw texts in physical column order.
  std::unordered_map<std::string, std::vector<std::string>, detail::NameHash, std::equal_to<>>
      memory;
};

//! One open workspace database. Readers run on a small pool of connections in parallel with the
//! one writer connection; every connection uses WAL, synchronous=FULL and a busy timeout, and
//! keeps its prepared statements by SQL text. A transaction's commit is written to the log with
//! the writer held and synced after the writer is let go, so that the next transaction runs
//! while the disk syncs; Commit returns only after that sync, but readers may see the commit
//! from the moment it is written. Not movable; owned by its workspace.
class DB : public Querier {
 public:
  //! How long a writer waits for the database (also SQLite's busy timeout).
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};
  //! Idle reader connections kept open; more are opened while needed. Enough for the requests
  //! a busy workspace answers at once, so that it does not close and reopen them between
  //! requests (an opened connection reads the schema again and maps the file anew).
  static constexpr std::size_t kIdleReaders = 16;

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB() override;

  //! Opens the connections to the file (created when missing) and checks them. The driver
  //! name must be "sqlite" or "sqlite3". base: the schema to use, the process-wide one when null.
  static Result<std::unique_ptr<DB>> OpenDB(std::string_view driver,
                                            const std::filesystem::path& path,
                                            const Base* base = nullptr);
  //! Makes a new database with every table of the schema and its version; fails with
  //! "db is not empty %s" when the file already holds tables. The storage folder is not used.
  static Status Create(std::string_view driver, const std::filesystem::path& path,
                       const std::filesystem::path& storage_dir, const Base* base = nullptr);
  //! Opens an existing database, upgrades it to the schema's version and loads its memory
  //! tables; fails with "empty db %s" on a file without tables and with the version errors.
  static Result<std::unique_ptr<DB>> Open(std::string_view driver,
                                          const std::filesystem::path& path,
                                          const std::filesystem::path& storage_dir,
                                          const Base* base = nullptr);
  //! Closes every connection; waits for an open transaction. Readers still leased by cursors
  //! are closed when their cursor ends.
  void Close();

  //! The workspace's unit storage (set by Open); its Mutex is taken by row changes that add or
  //! delete files (exclusively) and by file deliveries (shared).
  storage::Storage* Files() const { return files_.get(); }

  //! Begins a write transaction (BEGIN IMMEDIATE); waits up to kBusyTimeout for the writer.
  //! Refused on a thread that already holds this database's writer.
  Result<Tx> Begin();
  //! Disk commits made by the writer connection since the database was opened.
  std::int64_t DiskCommits() const { return disk_commits_.load(); }
  //! Syncs of the log made after the writer was let go, since the database was opened (one may
  //! cover several commits).
  std::int64_t LogSyncs() const { return log_syncs_.load(); }
  //! Threads waiting for the writer at this moment.
  int WritersWaiting() const { return writer_waiting_.load(); }

  //! What the ticket search remembers of this database's full-text index.
  SearchCache& Search() { return search_; }

  //! Work the writer does inside a transaction right before it commits: `work`, then `clear`
  //! when `work` changed rows. `work` takes one value, ?1: the least number of waiting rows it
  //! is to take at a commit (`batch`), or 1 when Tx::RunBeforeCommit asks for all of them now.
  //! Once one of `tables` is gone (dropped beside the running program) the step is dropped too.
  //! The full-text index writes the messages of many transactions this way, all at once.
  struct BeforeCommit {
    std::string work;
    std::string clear;
    std::int64_t batch = 1;
    std::vector<std::string> tables;
  };
  //! Sets the step (none when empty); waits for the writer to do so.
  Status SetBeforeCommit(std::optional<BeforeCommit> step);

  //! The schema of this database.
  const Base& GetBase() const { return *base_; }
  //! The table of that name in the schema, or nullptr.
  const Table* TableSchema(std::string_view name) const { return base_->Schema(name); }
  //! The database file.
  const std::filesystem::path& Path() const { return path_; }

  //! True when the file has no schema objects at all.
  Result<bool> IsEmptyBase();
  //! True when the table exists (in the transaction when one is given).
  Result<bool> IsExistTable(std::string_view table, Querier* tx = nullptr);
  //! Reads the version setting against the base's version; fails with
  //! "db version [%d] > schema version [%d]" for a newer database.
  Result<VersionCheck> CheckVersion(const Base& base, std::string_view setting);
  //! Brings an older database up to the schema's version in one transaction; fails with
  //! "zero db version" when the version is missing.
  Status UpdateVersion();

  //! (Re)loads a memory table (in the transaction when one is given); does nothing for others.
  Status InMemory(const Table& table, Querier* tx = nullptr);
  //! The stored text of a memory table's row and column; "" when unknown.
  std::string GetMemory(std::string_view table, std::string_view id, std::string_view column);
  //! GetMemory of the column "name".
  std::string GetMemName(std::string_view table, std::string_view id);
  //! The schema table when it is a loaded memory table, else nullptr.
  const Table* MemoryTable(std::string_view name);

  //! The value of a setting; "" when missing or on any error.
  std::string Setting(std::string_view name);
  //! Setting read as a decimal integer; 0 when empty or not a number.
  std::int64_t SettingInt(std::string_view name);
  //! Inserts or updates a setting (in the transaction when one is given, else in its own).
  Status SetSetting(std::string_view name, std::string_view value, Querier* tx = nullptr);

 protected:
  //! Queries run on a reader connection; readers refuse writes (query_only).
  Result<Rows> DoQuery(std::string_view sql, const Args& args) override;
  //! Statements run on the writer connection as their own transaction.
  Result<ExecResult> DoExec(std::string_view sql, const Args& args) override;

 private:
  friend class Rows;
  friend class Tx;
  DB(std::filesystem::path path, const Base* base);

  // A new connection: the writer, or a reader (mapping the file when mapped).
  Result<std::unique_ptr<detail::Conn>> Connect(bool reader, bool mapped = false);
  Result<detail::Conn*> LeaseReader();
  void ReturnReader(detail::Conn* conn);
  // The writer, held by this thread until UnlockWriter. Refused once a sync of the log failed:
  // the log's writes since its last good sync may be lost while readers see them and a later
  // sync succeeds, so no commit after it could truthfully be called durable. Opening the
  // database again recovers the log as the disk has it.
  Result<detail::Conn*> LockWriter();
  // Lets the writer go, then makes the log durable up to the commits made while it was held
  // and hands the members of a shared commit finished then their outcome. The outcome of that
  // sync (success when nothing was owed).
  Status UnlockWriter();
  // With the writer held: COMMIT on the writer connection with the log's sync left to
  // UnlockWriter, so that the next writer works while the disk syncs. A failed commit is rolled
  // back.
  Result<ExecResult> CommitWriter();
  // With the writer held, in its open transaction: the step before a commit, if any, when a
  // batch of work waits for it, or whatever waits when `all`.
  Status RunBeforeCommit(bool all);
  // A shared commit finished with the writer held, and the outcome of its COMMIT.
  using Finished = std::pair<std::shared_ptr<detail::SharedCommit>, Status>;
  // Syncs the log up to commit `upto` (nothing when 0), then hands the finished shared commits
  // their outcome: the sync's, unless their COMMIT failed. The outcome of the sync.
  Status SyncAndResolve(std::uint64_t upto, std::vector<Finished> finished);
  // Syncs the log unless a sync that began after commit `upto` was written already succeeded,
  // or waits for one under way. One sync covers every commit written before it began, so commits
  // that wait here together share it; a commit that no sync under way covers starts its own at
  // once, beside them, rather than queueing behind a sync that does not cover it.
  Status SyncLog(std::uint64_t upto);
  // With sync_mu_ held: stops the database's writes after a failed sync of the log (cause),
  // logs it, and returns the error every later write gets.
  Error StopWrites(std::string_view cause);
  // The error of a database whose writes were stopped.
  Error WritesStopped();
  // With the writer held, at the end of its hold: stops the writes when a sync of the log that
  // SQLite made itself on this thread (a new log's header, a checkpoint) failed.
  void CheckLogSyncs();
  // With the writer held: commits the open shared commit, if any; its members are handed the
  // outcome once the log is synced (UnlockWriter). The outcome of the commit (success when
  // none was open).
  Status FinishShared();
  // Waits for the shared commit the caller's transaction went into to be done.
  Status AwaitShared(const std::shared_ptr<detail::SharedCommit>& shared);
  // Hands the members of a shared commit its outcome.
  void Resolve(detail::SharedCommit& shared, Status outcome);

  std::filesystem::path path_;
  const Base* base_;

  // Readers: leased one per query, kept idle up to kIdleReaders.
  std::mutex readers_mu_;
  std::vector<std::unique_ptr<detail::Conn>> idle_readers_;
  bool closed_ = false;

  // The writer connection: one statement or transaction at a time.
  std::timed_mutex writer_mu_;
  std::unique_ptr<detail::Conn> writer_;
  std::atomic<std::thread::id> writer_owner_{};
  // Threads waiting for the writer; a transaction committed while some wait leaves the disk
  // commit to the last of them.
  std::atomic<int> writer_waiting_{0};
  // Set while the writer connection's transaction holds the work of transactions that
  // committed into it and wait for its disk commit (guarded by writer_mu_).
  std::shared_ptr<detail::SharedCommit> shared_;
  // Guards the outcome of every shared commit; its members sleep on the commit's own condition.
  std::mutex shared_mu_;
  std::atomic<std::int64_t> disk_commits_{0};
  // Commits written to the log whose sync was left to UnlockWriter, numbered from 1.
  std::atomic<std::uint64_t> log_written_{0};
  // Guarded by writer_mu_: the last such commit made in the current hold of the writer, and the
  // shared commits finished in it with their outcome, waiting for that sync.
  std::uint64_t log_owed_ = 0;
  std::vector<Finished> finished_;
  // The log's syncs: the commits known durable, those that the syncs begun so far cover, and
  // the syncs under way, each on a descriptor of its own. The kernel reports a failed write of
  // the file to each descriptor once, so a sync that runs beside a failing one learns of the
  // failure itself. Descriptors are kept for the next syncs; the folder is synced when the first
  // is opened.
  std::mutex sync_mu_;
  std::condition_variable sync_ended_;
  std::uint64_t log_synced_ = 0;
  std::uint64_t sync_begun_ = 0;
  int syncs_running_ = 0;
  std::vector<int> sync_fds_;
  bool log_opened_ = false;
  std::filesystem::path log_path_;
  bool log_closed_ = false;
  std::atomic<std::int64_t> log_syncs_{0};
  // Set for good when a sync of the log failed (StopWrites); the error, guarded by sync_mu_.
  std::atomic<bool> writes_stopped_{false};
  std::string stopped_error_;

  // mut guards memtables: InMemory rebuilds a table under it exclusively, readers share it.
  std::shared_mutex mut_;
  std::unordered_map<std::string, MemTables, detail::NameHash, std::equal_to<>> memtables_;

  // The ticket search's short-lived memory of the index (it guards itself).
  SearchCache search_;
  // Read and set with the writer held.
  std::optional<BeforeCommit> before_commit_;

  // files: the workspace's unit storage, opened by Open on the storage folder.
  std::unique_ptr<storage::Storage> files_;
};

//! The column definition of a field for CREATE TABLE and ADD COLUMN.
std::string GetSqlType(const Field& field);
//! Creates a table with its indexes (<table>_<index>) and initial rows in the transaction.
Status CreateTable(Tx& tx, const Table& table);
//! Creates a missing table, or adds the missing columns of an existing one, in the transaction.
Status UpdateTable(Tx& tx, const Table& table);
//! True when the database has no schema objects.
Result<bool> IsEmptyBase(Querier& q);
//! True when the table exists.
Result<bool> IsExistTable(Querier& q, std::string_view table);

}  // namespace velmora::db
