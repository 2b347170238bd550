#pragma once
// A small SQLite binding. Statement text is always a compile-time constant (`Sql` can only be
// built from a literal), so a value that comes from outside can reach a statement only as a
// bound parameter, never as part of its text. Every failure is the library's own message for
// the connection ("database is locked", "UNIQUE constraint failed: session.id").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace torvanel::sqlite {

// Statement text fixed at compile time.
class Sql {
 public:
  consteval Sql(const char* text) : text_(text) {}  // NOLINT: implicit from a literal on purpose
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// Open flags (the library's values).
enum OpenFlag : int {
  kReadOnly = 0x00000001,
  kReadWrite = 0x00000002,
  kCreate = 0x00000004,
  kUri = 0x00000040,
  kNoMutex = 0x00008000,
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Database;

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::nullptr_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    [[maybe_unused]] int index = 0;
    Status status = ok();
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Advances by one step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring any rows.
  Status run();
  // Makes the statement ready to run again, with its parameters cleared.
  void reset();

  int column_count() const;
  ColumnType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  // NULL gives none; any other value its text form.
  std::optional<std::string> column_text(int column) const;
  // As column_text, with NULL as the empty text.
  std::string column_string(int column) const;

  // Strict reads: a value of another storage class fails with
  // "invalid column type <Type> at index <i>, name: <name>".
  Result<std::int64_t> read_int64(int column) const;
  Result<std::string> read_text(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;  // NULL gives none

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string error() const;
  std::string invalid_column(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection. Not safe for use by two threads at once: callers serialise it.
class Database {
 public:
  // Opens (or, with kCreate, creates) the file; extended result codes are switched on.
  static Result<Database> open(const std::filesystem::path& path, int flags);

  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs a script of one or more statements that take no parameters (schema, pragmas).
  Status exec(Sql script);
  Result<Statement> prepare(Sql sql);

  // Prepares, binds and runs a statement to its end.
  template <class... Args>
  Status run(Sql sql, const Args&... args) {
    auto stmt = TRY(prepare(sql));
    TRY_STATUS(stmt.bind_all(args...));
    return stmt.run();
  }
  // The first column of the first row as text: none when there is no row or it is NULL.
  template <class... Args>
  Result<std::optional<std::string>> query_text(Sql sql, const Args&... args) {
    auto stmt = TRY(prepare(sql));
    TRY_STATUS(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return stmt.column_text(0);
  }

  // How long a statement waits for a lock held by another connection before it fails.
  Status set_busy_timeout(int milliseconds);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed: leaving the scope early (an error returned,
// an exception) undoes everything it did.
class Transaction {
 public:
  enum class Lock {
    // Locks are taken by the first read and the first write. Only for transactions that
    // never write: a read lock that has to grow into a write lock while another connection
    // writes fails at once ("database is locked"), whatever the busy timeout says.
    Deferred,
    // The write lock is taken at the start, waiting for it under the busy timeout.
    Immediate,
    // As Immediate; outside write-ahead-log mode readers are kept out as well.
    Exclusive,
  };
  static Result<Transaction> begin(Database& db, Lock lock = Lock::Deferred);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // Commits; a failed commit rolls back, so the transaction is over either way.
  Status commit();
  // Idempotent; does nothing after a commit.
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

}  // namespace torvanel::sqlite
