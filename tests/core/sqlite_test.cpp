/*
 * Runs the SQLite wrapper against a real database file to pin down bound parameters, strict column
 * reads, error texts, rollback and lock waits. The fixture's open() leads to the same file on each
 * call within a test, so calling it twice gives two connections that compete for one database. The
 * lock tests let a helper thread commit on one connection while the main thread waits on the
 * other, and join that thread before the first connection is used again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/sqlite.hpp"
#include "support/temp_home.hpp"

namespace torvanel::sqlite {
namespace {

constexpr int kOpenFlags = kReadWrite | kCreate | kUri | kNoMutex;

class SqliteTest : public ::testing::Test {
 protected:
  Database open() {
    auto db = Database::open(dir_.path() / "test.db", kOpenFlags);
    EXPECT_TRUE(db.has_value()) << db.error();
    return std::move(*db);
  }
  // A failed query, a missing row and a NULL all give -1, so an error cannot pass for an empty
  // table where a test expects 0.
  std::int64_t count(Database& db, Sql sql) {
    auto n = db.query_text(sql);
    return n && *n ? std::stoll(**n) : -1;
  }
  // Outlives the connections, which are locals of a test body and close before the fixture is
  // destroyed.
  torvanel::testing::TempDir dir_;
};

TEST_F(SqliteTest, ParametersCarryHostileTextVerbatim) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v TEXT)"));
  const std::string hostile = "x'); DROP TABLE t; --";
  // The explicit length keeps the embedded NUL; built from the bare literal, the string would end
  // after "a".
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2)", hostile, with_nul));
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2)", "null value", nullptr));
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2)", "optional", std::optional<std::string>("set")));

  EXPECT_EQ(db.query_text("SELECT v FROM t WHERE k = ?1", hostile).value(), std::optional<std::string>(with_nul));
  // A stored NULL and an absent row look alike to query_text: both succeed with an empty optional.
  EXPECT_EQ(db.query_text("SELECT v FROM t WHERE k = ?1", "null value").value(), std::optional<std::string>());
  EXPECT_EQ(db.query_text("SELECT v FROM t WHERE k = ?1", "absent").value(), std::optional<std::string>());
  EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 3);
}

TEST_F(SqliteTest, StatementsStepResetAndReadColumnsStrictly) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, s TEXT)"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  for (std::int64_t i : {INT64_MIN, std::int64_t{-5}, INT64_MAX}) {
    ASSERT_TRUE(insert->bind_all(i, std::to_string(i)));
    ASSERT_TRUE(insert->run());
    // SQLite refuses new bindings on a statement that has been stepped since its last reset, so
    // the next round needs this.
    insert->reset();
  }
  // Counts the rows of the latest insert only, hence 1 after three rounds.
  EXPECT_EQ(db.changes(), 1);
  auto rows = db.prepare("SELECT i, s, NULL FROM t ORDER BY i");
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> seen;
  while (*rows->step()) {
    seen.push_back(*rows->read_int64(0));
    EXPECT_EQ(*rows->read_text(1), std::to_string(seen.back()));
    EXPECT_EQ(*rows->read_optional_text(2), std::nullopt);
    // SQLite itself would convert "-5" to a number here; the wrapper reports the type mismatch
    // instead.
    EXPECT_EQ(rows->read_int64(1).error(), "invalid column type Text at index 1, name: s");
    EXPECT_EQ(rows->read_text(0).error(), "invalid column type Integer at index 0, name: i");
    EXPECT_EQ(rows->read_text(2).error(), "invalid column type Null at index 2, name: NULL");
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{INT64_MIN, -5, INT64_MAX}));
}

TEST_F(SqliteTest, ErrorsAreTheLibrarysMessages) {
  auto db = open();
  EXPECT_EQ(db.exec("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(db.prepare("SELECT * FROM missing").error(), "no such table: missing");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1)", "a"));
  EXPECT_EQ(db.run("INSERT INTO t VALUES (?1)", "a").error(), "UNIQUE constraint failed: t.k");
  // SQLite can create the database file but not the folder it belongs in.
  EXPECT_EQ(Database::open(dir_.path() / "no-folder" / "x.db", kOpenFlags).error(), "unable to open database file");
  // Without kCreate a missing file is an error.
  EXPECT_EQ(Database::open(dir_.path() / "absent.db", kReadWrite).error(), "unable to open database file");
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT)"));
  auto failing_work = [&]() -> Status {
    // TRY and TRY_STATUS leave the lambda on failure, so tx is destroyed without a commit and the
    // row 'a', already inserted, is undone.
    auto tx = TRY(Transaction::begin(db));
    TRY_STATUS(db.run("INSERT INTO t VALUES ('a')"));
    TRY_STATUS(db.run("INSERT INTO missing VALUES ('b')"));
    return tx.commit();
  };
  EXPECT_EQ(failing_work().error(), "no such table: missing");
  EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 0);
  try {
    // Here stack unwinding destroys the transaction, with no error return involved.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.run("INSERT INTO t VALUES ('thrown')"));
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.run("INSERT INTO t VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(db, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTest, FailedCommitRollsBackAndTheConnectionStaysUsable) {
  auto db = open();
  ASSERT_TRUE(
      db.exec("PRAGMA foreign_keys = ON;"
              "CREATE TABLE parent (id TEXT PRIMARY KEY);"
              "CREATE TABLE child (p TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.run("INSERT INTO child VALUES ('orphan')"));
  // SQLite keeps the transaction open after such a failed COMMIT. The next two checks show that
  // commit() has ended it: the row is gone, and a new transaction can begin.
  EXPECT_EQ(tx->commit().error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(db, "SELECT count(*) FROM child"), 0);
  EXPECT_TRUE(Transaction::begin(db));
}

TEST_F(SqliteTest, BusyTimeoutWaitsForAnotherConnectionThenFails) {
  auto first = open();
  auto second = open();
  // WAL mode is what lets the second connection read while the first holds the write lock.
  ASSERT_TRUE(first.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (k TEXT)"));
  ASSERT_TRUE(second.set_busy_timeout(50));
  ASSERT_TRUE(first.exec("BEGIN IMMEDIATE"));
  EXPECT_EQ(second.run("INSERT INTO t VALUES ('x')").error(), "database is locked");
  EXPECT_EQ(count(second, "SELECT count(*) FROM t"), 0);  // reads go on beside the writer
  // Released while the second connection waits, the lock lets its write through.
  ASSERT_TRUE(second.set_busy_timeout(10000));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(first.exec("COMMIT"));
  });
  EXPECT_TRUE(second.run("INSERT INTO t VALUES ('x')"));
  // Joined before first is used here again: the connections are opened with kNoMutex, so two
  // threads must not use one at the same time.
  release.join();
  EXPECT_EQ(count(first, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTest, AWriteTransactionTakesItsLockAtTheStartAndWaitsForIt) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (k TEXT)"));
  ASSERT_TRUE(second.set_busy_timeout(10000));
  {
    // A deferred transaction whose read lock is older than another connection's commit cannot
    // grow into a writer: it fails at once, the busy timeout notwithstanding.
    auto tx = Transaction::begin(second);
    ASSERT_TRUE(tx);
    // BEGIN alone takes no lock in a deferred transaction; this read fixes the snapshot that the
    // next insert by first makes stale.
    EXPECT_EQ(count(second, "SELECT count(*) FROM t"), 0);
    ASSERT_TRUE(first.run("INSERT INTO t VALUES ('first')"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second.run("INSERT INTO t VALUES ('lost')").error(), "database is locked");
    // Five seconds is half the busy timeout, so passing shows that the write did not sit the
    // timeout out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  for (auto lock : {Transaction::Lock::Immediate, Transaction::Lock::Exclusive}) {
    ASSERT_TRUE(first.exec("BEGIN IMMEDIATE"));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(first.exec("COMMIT"));
    });
    auto tx = Transaction::begin(second, lock);  // waits for the other writer
    release.join();
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(second.run("INSERT INTO t VALUES ('second')"));
    ASSERT_TRUE(tx->commit());
  }
  // One 'first' and a 'second' from each of the two lock modes; 'lost' was never stored.
  EXPECT_EQ(count(first, "SELECT count(*) FROM t"), 3);
}

}  // namespace
}  // namespace torvanel::sqlite
