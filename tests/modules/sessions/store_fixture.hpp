#pragma once
// A session store in a temporary home: the store commands called as the dispatcher calls them,
// the sqlite3 command-line tool as an outside witness of the file, and the store's log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/sessions/store.hpp"
#include "support/temp_home.hpp"

namespace torvanel::sessions::testing {

struct LogLine {
  std::string level;  // "error", "warning", ...
  std::string message;
};

// Collects what the store logs while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  // Messages of the store's target, in order.
  std::vector<std::string> messages() const;

 private:
  std::shared_ptr<struct CaptureSink> sink_;
};

// The error of a command's answer, or "ok: <result>" when it succeeded.
std::string error_of(const Result<json>& answer);

// The sqlite3 tool: runs `sql` on `db` and answers its standard output (failing the test when
// the tool fails).
std::string cli(const std::filesystem::path& db, const std::string& sql);

// A sqlite3 process holding the write lock of `db` until it is released or destroyed.
class CliWriteLock {
 public:
  explicit CliWriteLock(const std::filesystem::path& db);
  ~CliWriteLock();
  CliWriteLock(const CliWriteLock&) = delete;
  CliWriteLock& operator=(const CliWriteLock&) = delete;
  // Commits the (empty) transaction and ends the tool.
  void release();

 private:
  std::optional<ChildProcess> tool_;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest();
  ~StoreTest() override;

  // Runs one store command through its row of the command table and waits for the answer.
  Result<json> call(std::string_view command, json args = json::object());
  // The same, keeping the answer's member order as the command gave it.
  host::Answer call_ordered(std::string_view command, json args = json::object());
  // Like call(), failing the test on an error.
  json ok(std::string_view command, json args = json::object());

  // A new process start: a fresh, empty SessionStoreState (the old connection is closed).
  void restart();
  SessionStoreState& state() { return *state_; }

  std::filesystem::path data_dir() const;
  std::filesystem::path db_path() const { return data_dir() / std::string(kDatabaseFileName); }
  std::filesystem::path legacy_path() const { return data_dir() / std::string(kLegacyFileName); }
  // sqlite3 on the store's file.
  std::string sql(const std::string& statements) const { return cli(db_path(), statements); }

  torvanel::testing::TempHome home_;

 private:
  std::unique_ptr<host::AppContext> ctx_;
  std::shared_ptr<SessionStoreState> state_;
};

}  // namespace torvanel::sessions::testing
