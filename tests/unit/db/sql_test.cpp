// The SQL layer: bound values, NULL reading, cursors, statement reuse, transactions, and readers
// running beside a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "db/db.h"
#include "db/walvfs.h"
#include "support/tempdir.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = DB::OpenDB("sqlite", dir_ / "t.db", &base_);
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec("CREATE TABLE x (id INTEGER PRIMARY KEY, a, b TEXT)").has_value());
  }

  std::int64_t Count() { return db_->QueryInt("SELECT count(*) FROM x").value(); }

  testing::TempDir dir_;
  Base base_;
  std::unique_ptr<DB> db_;
};

TEST_F(SqlTest, ValuesAreBoundAndNullIsDistinct) {
  std::optional<std::int64_t> none;
  std::optional<std::string> some = "opt";
  const std::string text = "it's \"quoted\"; DROP TABLE x; --";
  const std::vector<Args> inserts = {
      {nullptr, ""}, {Arg(), none},
      {true, "b"},   {std::int64_t{1} << 40, text},
      {2.5, some},   {std::string_view("sv"), 'x' == 'x'},
      {-7, "neg"},
  };
  for (const Args& args : inserts) {
    ASSERT_TRUE(db_->Exec("INSERT INTO x (a, b) VALUES (?, ?)", args).has_value());
  }
  auto rows = db_->Query("SELECT a, b FROM x ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->Columns(), 2);
  EXPECT_EQ(rows->Names(), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> seen;
  while (true) {
    auto next = rows->Next();
    ASSERT_TRUE(next.has_value());
    if (!*next) break;
    seen.push_back(rows->OptText(0).value_or("<null>") + "|" + rows->OptText(1).value_or("<null>"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"<null>|", "<null>|<null>", "1|b",
                                            "1099511627776|" + text, "2.5|opt", "sv|1", "-7|neg"}));
  // Reading past the end stays at the end.
  EXPECT_FALSE(rows->Next().value());

  auto first = db_->Query("SELECT a, b, a + 1 FROM x WHERE id=1");
  ASSERT_TRUE(first->Next().value());
  EXPECT_TRUE(first->IsNull(0));
  EXPECT_FALSE(first->IsNull(1));
  EXPECT_EQ(first->Text(0), "");
  EXPECT_EQ(first->Int(0), 0);
  EXPECT_EQ(first->OptInt(0), std::nullopt);
  EXPECT_EQ(first->OptText(1), std::optional<std::string>(""));
  EXPECT_EQ(first->Texts(), (std::vector<std::string>{"", "", ""}));

  auto big = db_->QueryRow("SELECT a, b FROM x WHERE a = ?", {std::int64_t{1} << 40}).value();
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ((*big)[1], text);
  EXPECT_FALSE(db_->QueryRow("SELECT a FROM x WHERE id = ?", {999}).value().has_value());
  EXPECT_EQ(db_->Query("SELECT a FROM x WHERE id = 5")->Next().value(), true);
  auto embedded = db_->QueryText("SELECT ?", {std::string("a\0b", 3)});
  EXPECT_EQ(embedded.value(), std::string("a\0b", 3));
  EXPECT_EQ(db_->Query("SELECT b FROM x WHERE id=5").value().Next().value(), true);
  EXPECT_EQ(db_->QueryText("SELECT a FROM x WHERE id=5").value(), "2.5");
}

TEST_F(SqlTest, Errors) {
  auto missing = db_->Query("SELECT * FROM nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "no such table: nope");

  auto count = db_->Exec("INSERT INTO x (a, b) VALUES (?, ?)", {1});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().Message(), "sql: expected 2 arguments, got 1");
  EXPECT_FALSE(db_->Query("SELECT ?", {1, 2}).has_value());

  auto two = db_->Exec("DELETE FROM x; DROP TABLE x");
  ASSERT_FALSE(two.has_value());
  EXPECT_TRUE(db_->IsExistTable("x").value());
  EXPECT_TRUE(db_->Exec("DELETE FROM x;  ").has_value());

  auto none = db_->QueryInt("SELECT id FROM x WHERE id=-1");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrorKind::NoRows));

  // Queries run on read-only connections: writes must go through Exec or a transaction.
  {
    auto write = db_->Query("INSERT INTO x (a) VALUES (1) RETURNING id");
    ASSERT_TRUE(write.has_value());
    auto stepped = write->Next();
    ASSERT_FALSE(stepped.has_value());
    EXPECT_EQ(stepped.error().Message(), "attempt to write a readonly database");
  }
  EXPECT_EQ(Count(), 0);

  // A step error is reported by Next.
  ASSERT_TRUE(db_->Exec("INSERT INTO x (a, b) VALUES (0, 'x')").has_value());
  auto rows = db_->Query("SELECT abs(a - 9223372036854775807 - 1) FROM x");
  ASSERT_TRUE(rows.has_value());
  auto next = rows->Next();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().Message(), "integer overflow");
}

TEST_F(SqlTest, ExecReportsChangesAndLastId) {
  auto first = db_->Exec("INSERT INTO x (a) VALUES (?)", {10});
  auto second = db_->Exec("INSERT INTO x (a) VALUES (?)", {20});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->LastID, 1);
  EXPECT_EQ(second->LastID, 2);
  EXPECT_EQ(second->Changes, 1);
  auto updated = db_->Exec("UPDATE x SET b = ?", {"all"});
  EXPECT_EQ(updated->Changes, 2);
}

TEST_F(SqlTest, TransactionsRollBackUnlessCommitted) {
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO x (a) VALUES (1)").has_value());
    EXPECT_EQ(tx->QueryInt("SELECT count(*) FROM x").value(), 1);
    EXPECT_EQ(Count(), 0);  // readers see only committed rows
  }
  EXPECT_EQ(Count(), 0);

  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO x (a) VALUES (2)").has_value());
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_FALSE(tx->Active());
  EXPECT_FALSE(tx->Commit().has_value());
  EXPECT_FALSE(tx->Exec("INSERT INTO x (a) VALUES (3)").has_value());
  EXPECT_EQ(Count(), 1);

  auto rolled = db_->Begin();
  ASSERT_TRUE(rolled->Exec("DELETE FROM x").has_value());
  ASSERT_TRUE(rolled->Rollback().has_value());
  EXPECT_EQ(Count(), 1);

  // A failed statement leaves the transaction usable, and a moved transaction is one transaction.
  auto moved = db_->Begin();
  ASSERT_TRUE(moved.has_value());
  Tx owner = std::move(*moved);
  EXPECT_FALSE(moved->Active());
  EXPECT_FALSE(owner.Exec("INSERT INTO nope VALUES (1)").has_value());
  ASSERT_TRUE(owner.Exec("INSERT INTO x (a) VALUES (4)").has_value());
  ASSERT_TRUE(owner.Commit().has_value());
  EXPECT_EQ(Count(), 2);
}

TEST_F(SqlTest, SameStatementTwiceAtOnce) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(db_->Exec("INSERT INTO x (a) VALUES (?)", {i}).has_value());
  const char* sql = "SELECT a FROM x ORDER BY id";
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  auto outer = tx->Query(sql);
  ASSERT_TRUE(outer.has_value());
  std::string pairs;
  while (outer->Next().value()) {
    auto inner = tx->Query(sql);
    ASSERT_TRUE(inner.has_value());
    while (inner->Next().value()) pairs += outer->Text(0) + inner->Text(0) + " ";
  }
  EXPECT_EQ(pairs, "00 01 02 10 11 12 20 21 22 ");
}

TEST_F(SqlTest, ManyDistinctStatementsKeepOpenCursorsValid) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db_->Exec("INSERT INTO x (a) VALUES (?)", {i}).has_value());
  auto tx = db_->Begin();
  auto held = tx->Query("SELECT a FROM x ORDER BY id");
  ASSERT_TRUE(held->Next().value());
  for (int i = 0; i < 300; ++i) {
    auto n = tx->QueryInt("SELECT count(*) + " + std::to_string(i) + " FROM x");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 5 + i);
  }
  std::string rest;
  while (held->Next().value()) rest += held->Text(0);
  EXPECT_EQ(rest, "1234");
}

TEST_F(SqlTest, ReadersRunBesideAnOpenWriteTransaction) {
  ASSERT_TRUE(db_->Exec("INSERT INTO x (a) VALUES (1)").has_value());
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO x (a) VALUES (2)").has_value());

  // Every reader holds an open cursor until all of them have one: they cannot run one by one.
  constexpr int kReaders = 6;
  std::atomic<int> open{0};
  auto reader = [&] {
    auto rows = db_->Query("SELECT count(*) FROM x");
    if (!rows) return std::string("query: ") + rows.error().Message();
    open.fetch_add(1);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (open.load() < kReaders) {
      if (std::chrono::steady_clock::now() > deadline) return std::string("readers serialised");
      std::this_thread::sleep_for(1ms);
    }
    auto next = rows->Next();
    if (!next || !*next) return std::string("no row");
    for (int i = 0; i < 50; ++i) {
      if (db_->QueryInt("SELECT count(*) FROM x").value_or(-1) != 1) return std::string("saw");
    }
    return rows->Text(0);
  };
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(std::async(std::launch::async, reader));

  // A second writer waits for the first.
  std::atomic<bool> second_done{false};
  auto writer = std::async(std::launch::async, [&] {
    auto other = db_->Begin();
    if (!other) return other.error().Message();
    auto inserted = other->Exec("INSERT INTO x (a) VALUES (3)");
    auto committed = other->Commit();
    second_done = true;
    return std::string(inserted && committed ? "ok" : "failed");
  });

  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(r.get(), "1");
  }
  EXPECT_FALSE(second_done.load());
  // The writer's own thread cannot take the writer twice; it is told so instead of waiting.
  auto twice = db_->Begin();
  ASSERT_FALSE(twice.has_value());
  EXPECT_FALSE(db_->Exec("INSERT INTO x (a) VALUES (9)").has_value());

  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(writer.get(), "ok");
  EXPECT_EQ(Count(), 3);
}

TEST_F(SqlTest, WaitingWriterGivesUpAfterTheBusyTimeout) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  auto start = std::chrono::steady_clock::now();
  auto other = std::async(std::launch::async, [&] { return db_->Begin().has_value(); });
  EXPECT_FALSE(other.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, DB::kBusyTimeout);
}

// Writers that commit while others wait share disk commits; every transaction's outcome is its
// own: all committed rows are there, and a rollback takes only the rolled-back transaction's rows.
TEST_F(SqlTest, SharedCommitsKeepEveryTransactionsOwnOutcome) {
  constexpr int kThreads = 4;
  constexpr int kEach = 60;
  const std::int64_t commits_before = db_->DiskCommits();
  auto writer = [&](int t) {
    int failed = 0;
    for (int i = 0; i < kEach; ++i) {
      auto tx = db_->Begin();
      if (!tx) return ++failed, failed;
      if (!tx->Exec("INSERT INTO x (a, b) VALUES (?, ?)", {t, std::to_string(i)})) ++failed;
      // Work that takes a moment while holding the writer, so that the others queue up.
      std::this_thread::sleep_for(1ms);
      if (i % 10 == 9) {
        // Every tenth is undone, whether or not earlier work waits in the same disk commit.
        if (!tx->Rollback()) ++failed;
      } else if (i % 10 == 5) {
        if (!tx->Commit()) ++failed;
      } else if (!tx->CommitShared()) {
        ++failed;
      }
      // A plain statement between transactions: its own transaction, never part of another's.
      if (i % 20 == 0 && !db_->Exec("UPDATE x SET b = b WHERE id = 1")) ++failed;
    }
    return failed;
  };
  std::vector<std::future<int>> writers;
  for (int t = 0; t < kThreads; ++t) writers.push_back(std::async(std::launch::async, writer, t));
  for (auto& w : writers) EXPECT_EQ(w.get(), 0);

  EXPECT_EQ(Count(), kThreads * (kEach - kEach / 10));
  EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM x WHERE CAST(b AS INTEGER) % 10 = 9").value(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM x WHERE a = ?", {t}).value(), kEach - kEach / 10);
  }
  // Four threads queueing for the writer all the time: most transactions went to disk with
  // others.
  const std::int64_t commits = db_->DiskCommits() - commits_before;
  EXPECT_LT(commits, kThreads * kEach / 2) << commits << " disk commits";
  EXPECT_EQ(db_->WritersWaiting(), 0);
  EXPECT_EQ(db_->QueryText("PRAGMA integrity_check").value(), "ok");
}

// A transaction that committed into a shared commit is durable once CommitShared returns, even
// when the next writer only runs a plain statement or closes the database.
TEST_F(SqlTest, SharedCommitIsFinishedByWhoeverTakesTheWriterNext) {
  for (const bool close : {false, true}) {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO x (a) VALUES (?)", {close ? 2 : 1}).has_value());
    auto next = std::async(std::launch::async, [&] {
      if (close) {
        db_->Close();
        return true;
      }
      return db_->Exec("INSERT INTO x (a) VALUES (10)").has_value();
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (db_->WritersWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(db_->WritersWaiting(), 1);
    EXPECT_TRUE(tx->CommitShared().has_value()) << (close ? "close" : "statement");
    EXPECT_TRUE(next.get());
  }
  auto reopened = DB::OpenDB("sqlite", dir_ / "t.db", &base_);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->QueryInt("SELECT count(*) FROM x").value(), 3);
}

// A commit is synced after the writer is let go, before Commit returns: every commit made by
// threads at once is on the disk when they are told, with one sync covering several of them.
// The checkpoints that SQLite made after a commit still run, so the log does not grow without
// end.
TEST_F(SqlTest, CommitsAreSyncedAfterTheWriterIsLetGo) {
  const std::int64_t syncs_before = db_->LogSyncs();
  ASSERT_TRUE(db_->Begin()->Commit().has_value());
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO x (a) VALUES (1)").has_value());
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(db_->LogSyncs(), syncs_before + 1);

  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  const std::string row(7000, 'r');  // three pages of the log or so per commit
  auto writer = [&](int t) {
    int failed = 0;
    for (int i = 0; i < kEach; ++i) {
      auto next = db_->Begin();
      if (!next || !next->Exec("INSERT INTO x (a, b) VALUES (?, ?)", {t, row}) ||
          !(i % 2 ? next->Commit() : next->CommitShared())) {
        ++failed;
      }
    }
    return failed;
  };
  const std::int64_t commits_before = db_->DiskCommits();
  std::vector<std::future<int>> writers;
  for (int t = 0; t < kThreads; ++t) writers.push_back(std::async(std::launch::async, writer, t));
  for (auto& w : writers) EXPECT_EQ(w.get(), 0);
  const std::int64_t commits = db_->DiskCommits() - commits_before;
  const std::int64_t syncs = db_->LogSyncs() - syncs_before - 1;
  EXPECT_GT(syncs, 0);
  EXPECT_LE(syncs, commits);
  EXPECT_EQ(Count(), 1 + kThreads * kEach);
  // 800 commits of about three pages each: without checkpoints the log would hold them all.
  const auto log_size = std::filesystem::file_size(dir_ / "t.db-wal");
  EXPECT_LT(log_size, 1500u * 4096u) << log_size;
  EXPECT_EQ(db_->QueryText("PRAGMA integrity_check").value(), "ok");
}

// A commit that no sync under way covers has its own sync at once, beside the one under way,
// rather than after it: here the first commit's sync is held up, and the second commit, made
// after it, is synced and told while the first still waits.
TEST_F(SqlTest, ACommitIsSyncedBesideASyncThatDoesNotCoverIt) {
  // The hook is a plain function: what it shares with the test is static, set anew here.
  static std::atomic<int> syncs;
  static std::promise<void> release;
  static std::shared_future<void> released;
  syncs = 0;
  release = std::promise<void>();
  released = release.get_future().share();
  detail::SetLogSyncHook([] {
    if (syncs.fetch_add(1) == 0) released.wait();
  });
  auto commit = [this](int a) {
    auto tx = db_->Begin();
    return tx && tx->Exec("INSERT INTO x (a) VALUES (?)", {a}) && tx->Commit();
  };
  const std::int64_t before = db_->LogSyncs();
  auto first = std::async(std::launch::async, commit, 1);
  while (syncs.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, commit, 2);
  const bool second_done = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool first_waits = first.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  release.set_value();
  detail::SetLogSyncHook(nullptr);
  ASSERT_TRUE(second_done) << "the second commit waited for the first one's sync";
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(first_waits);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(db_->LogSyncs(), before + 2);
  EXPECT_EQ(Count(), 2);
}

// The writer hands its log writes to the file only at the commit's sync: a reader sees every
// committed row at once, and transactions far larger than one gathered write (spilling pages
// from the writer's cache before the commit, then read back by it) come out whole.
TEST_F(SqlTest, GatheredLogWritesReachReadersAndDisk) {
  ASSERT_TRUE(db_->Exec("PRAGMA cache_size=8").has_value());
  for (int i = 0; i < 40; ++i) {
    const int rows = i % 10 == 3 ? 3000 : 1;
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    for (int r = 0; r < rows; ++r) {
      ASSERT_TRUE(
          tx->Exec("INSERT INTO x (a, b) VALUES (?, hex(randomblob(150)))", {i}).has_value());
    }
    // The writer reads what it spilled to the log before its commit.
    EXPECT_EQ(tx->QueryInt("SELECT count(*) FROM x WHERE a = ?", {i}).value(), rows);
    ASSERT_TRUE(tx->Commit().has_value());
    EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM x WHERE a = ?", {i}).value(), rows) << i;
  }
  EXPECT_EQ(db_->QueryText("PRAGMA integrity_check").value(), "ok");
  const std::int64_t total = Count();
  db_->Close();
  auto reopened = DB::OpenDB("sqlite", dir_ / "t.db", &base_);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->QueryInt("SELECT count(*) FROM x").value(), total);
  EXPECT_EQ((*reopened)->QueryText("PRAGMA integrity_check").value(), "ok");
}

// After a failed sync of the log, what was written since its last good sync may be lost although
// readers see it, and the kernel reports such a loss once: the next sync succeeds. So no commit
// after it is reported durable and no write is taken until the database is opened again, which
// recovers the log as the disk has it. Both the database's own sync of a commit and a sync that
// SQLite makes itself (here the checkpoint after a large commit) stop the writes.
TEST_F(SqlTest, FailedLogSyncStopsWritesUntilReopened) {
  const std::string big(3000, 'b');
  for (const bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint ? "checkpoint" : "commit");
    ASSERT_TRUE(db_->Exec("INSERT INTO x (a, b) VALUES (1, 'kept')").has_value());
    detail::FailLogSyncs(1);
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    // More than the log takes before a checkpoint, or one row.
    for (int i = 0; i < (checkpoint ? 1500 : 1); ++i)
      ASSERT_TRUE(tx->Exec("INSERT INTO x (a, b) VALUES (2, ?)", {big}).has_value());
    auto committed = tx->Commit();
    detail::FailLogSyncs(0);
    ASSERT_FALSE(committed.has_value());
    EXPECT_NE(committed.error().Message().find("writes are stopped"), std::string::npos)
        << committed.error().Message();

    // Every way of writing is refused.
    auto begun = db_->Begin();
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error().Message(), committed.error().Message());
    EXPECT_FALSE(db_->Exec("INSERT INTO x (a) VALUES (3)").has_value());
    // Reads go on.
    EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM x WHERE b = 'kept'").value(), 1);
    EXPECT_EQ(db_->QueryInt("SELECT count(*) FROM x WHERE a = 3").value(), 0);

    db_->Close();
    auto reopened = DB::OpenDB("sqlite", dir_ / "t.db", &base_);
    ASSERT_TRUE(reopened.has_value());
    db_ = std::move(*reopened);
    EXPECT_TRUE(db_->Exec("INSERT INTO x (a) VALUES (4)").has_value());
    EXPECT_EQ(db_->QueryText("PRAGMA integrity_check").value(), "ok");
    ASSERT_TRUE(db_->Exec("DELETE FROM x").has_value());
  }
}

TEST_F(SqlTest, ClosedDatabaseRefusesWork) {
  db_->Close();
  auto q = db_->Query("SELECT 1");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().Message(), "sql: database is closed");
  EXPECT_FALSE(db_->Begin().has_value());
  EXPECT_FALSE(db_->Exec("SELECT 1").has_value());
  EXPECT_EQ(db_->Setting("version"), "");
}

}  // namespace
}  // namespace velmora::db
