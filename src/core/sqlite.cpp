/*
 * Wraps SQLite's C calls in owning types that turn failure codes into message texts. Database
 * opens the connection and prepares a Statement, which is bound, stepped, read column by column
 * and reset if it is to run again; Transaction issues BEGIN, COMMIT and ROLLBACK through
 * Database::exec. A Statement borrows the connection pointer for its error text. A Transaction
 * points at the Database object itself, so that object must stay in place and outlive it.
 */
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <climits>

#include <fmt/format.h>

namespace torvanel::sqlite {

// open passes its flags to the library unchanged, so the build stops if the header's copies of
// these values ever differ.
static_assert(kReadOnly == SQLITE_OPEN_READONLY && kReadWrite == SQLITE_OPEN_READWRITE &&
              kCreate == SQLITE_OPEN_CREATE && kUri == SQLITE_OPEN_URI && kNoMutex == SQLITE_OPEN_NOMUTEX);

namespace {
// With a connection, the text describes its most recent failed call, so it must be read before
// another call replaces it. Without one, only the general text for `rc` is available.
std::string message_of(sqlite3* db, int rc) {
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}
}  // namespace

// ---- Statement ------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released first or it would leak; finalizing null does nothing.
    // The self-assignment check keeps this from destroying the statement that is to be kept.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error() const { return message_of(db_, SQLITE_MISUSE); }

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error());
  return ok();
}

Status Statement::bind(int index, std::string_view text) {
  // The length is passed on as an int, so a longer text is refused before the cast could change
  // its size.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(sqlite3_errstr(SQLITE_TOOBIG));
  // SQLITE_TRANSIENT makes the library copy the text, so the caller's buffer may go away as soon
  // as bind returns.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return fail(error());
  return ok();
}

Status Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error());
  return ok();
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return fail(error());
  }
}

Status Statement::run() {
  while (TRY(step())) {
  }
  return ok();
}

void Statement::reset() {
  // The code sqlite3_reset returns repeats the last step's failure, already reported.
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
  // again then reads as NULL.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::string> Statement::column_text(int column) const {
  // The type is asked before the text is fetched, because fetching may convert the value and leave
  // its reported type undefined.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = sqlite3_column_text(stmt_, column);
  // Must follow sqlite3_column_text, which may convert: the integer 42 becomes "42", and the size
  // is then 2. Using the size rather than the terminator keeps NUL bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string Statement::column_string(int column) const { return column_text(column).value_or(std::string()); }

std::string Statement::invalid_column(int column) const {
  // Indexed by the ColumnType value, so the order must match the enum: Float is 1 and gives
  // "Real".
  static constexpr const char* kTypeNames[] = {"Integer", "Real", "Text", "Blob", "Null"};
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("invalid column type {} at index {}, name: {}", kTypeNames[static_cast<int>(column_type(column))],
                     column, name ? name : "");
}

Result<std::int64_t> Statement::read_int64(int column) const {
  if (column_type(column) != ColumnType::Integer) return fail(invalid_column(column));
  return column_int64(column);
}

Result<std::string> Statement::read_text(int column) const {
  if (column_type(column) != ColumnType::Text) return fail(invalid_column(column));
  return column_string(column);
}

// No conversion takes place: an integer 5 fails here, while column_text would give "5".
Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  const ColumnType type = column_type(column);
  if (type == ColumnType::Null) return std::optional<std::string>{};
  if (type != ColumnType::Text) return fail(invalid_column(column));
  return column_text(column);
}

// ---- Database -------------------------------------------------------------------------------

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  // The library reads a C string: a NUL inside the path would silently name another file.
  if (name.find('\0') != std::string::npos) return fail(sqlite3_errstr(SQLITE_CANTOPEN));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which has to be closed. The message is copied
    // first because it belongs to that handle.
    std::string message = message_of(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// sqlite3_close_v2 puts off the real close until the remaining statements are finalized, so a
// Statement may be destroyed after its Database.
Database::~Database() { sqlite3_close_v2(db_); }

Status Database::exec(Sql script) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return ok();
  // The library allocates `error`, so it is copied and then freed; freeing null does nothing.
  // Statements of the script that ran before the failing one keep their effect unless a
  // transaction around them is rolled back.
  std::string message = error ? error : message_of(db_, rc);
  sqlite3_free(error);
  return fail(std::move(message));
}

Result<Statement> Database::prepare(Sql sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled; a script of several needs exec.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_message());
  }
  return Statement(db_, stmt);
}

Status Database::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(error_message());
  return ok();
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::string Database::error_message() const { return message_of(db_, SQLITE_MISUSE); }

// ---- Transaction ----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db, Lock lock) {
  switch (lock) {
    case Lock::Deferred: TRY_STATUS(db.exec("BEGIN DEFERRED")); break;
    case Lock::Immediate: TRY_STATUS(db.exec("BEGIN IMMEDIATE")); break;
    case Lock::Exclusive: TRY_STATUS(db.exec("BEGIN EXCLUSIVE")); break;
  }
  // Reached only when BEGIN succeeded, so a failed begin leaves no object that would try to roll
  // back.
  return Transaction(&db);
}

Status Transaction::commit() {
  if (!db_) return fail("no transaction is active");
  // A COMMIT refused because the database is busy leaves the transaction open, so it is rolled
  // back here. `st` already holds the commit's own error, which is what the caller gets.
  if (auto st = db_->exec("COMMIT"); !st) {
    rollback();
    return st;
  }
  db_ = nullptr;
  return ok();
}

void Transaction::rollback() {
  if (!db_) return;
  // Some failures (a full disk, an I/O error) have rolled the transaction back already.
  if (!sqlite3_get_autocommit(db_->handle())) [[maybe_unused]]
    auto st = db_->exec("ROLLBACK");
  // Cleared even when ROLLBACK fails, so the destructor does not try again.
  db_ = nullptr;
}

}  // namespace torvanel::sqlite
