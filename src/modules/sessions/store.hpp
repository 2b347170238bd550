#pragma once
// The session store's connection: one lock around a database connection that the first store
// command opens (creating or migrating the file, importing the legacy conversation file) and
// that then stays open for the life of the process. Every store command runs all of its SQL
// under that lock, on the blocking pool, so commands never interleave.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "host/invocation.hpp"

namespace torvanel::sessions {

inline constexpr std::string_view kDatabaseFileName = "torvanel-sessions.db";
inline constexpr std::string_view kLegacyFileName = "torvanel-ai-sessions.json";
inline constexpr int kBusyTimeoutMs = 5000;

struct SessionStoreState {
  static constexpr std::string_view kStateName = "SessionStoreState";

  std::mutex mutex;
  std::optional<sqlite::Database> db;  // empty until an open sequence succeeds
  std::uint64_t opens = 0;             // open sequences that succeeded (diagnostics)
};

// Fills `state.db` unless it already holds a connection. The caller holds `state.mutex`. A
// failure leaves the state empty; the next call runs the whole sequence again.
Status open_session_db(SessionStoreState& state);

// Takes the store lock, opens the database on first use, and runs `work(db)` under the lock.
// A transaction `work` opens is committed or rolled back before the lock is released.
template <class F>
auto with_store(SessionStoreState& state, F&& work) -> std::invoke_result_t<F, sqlite::Database&> {
  std::lock_guard lock(state.mutex);
  TRY_STATUS(open_session_db(state));
  return std::forward<F>(work)(*state.db);
}

// The same for a command: the state is the one registered with the application.
template <class F>
auto with_store(const host::Invocation& inv, F&& work) -> std::invoke_result_t<F, sqlite::Database&> {
  auto state = TRY(inv.state<SessionStoreState>());
  return with_store(*state, std::forward<F>(work));
}

// Small named values of the store (table `kv`).
Result<std::optional<std::string>> kv_get(sqlite::Database& db, std::string_view key);
Status kv_set(sqlite::Database& db, std::string_view key, std::string_view value);

// The column names of a table.
Result<std::set<std::string>> table_columns(sqlite::Database& db, std::string_view table);

}  // namespace torvanel::sessions
