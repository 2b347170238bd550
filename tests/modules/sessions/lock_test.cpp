// Sharing the database file with another process that holds its write lock. Each case waits
// out the 5-second busy timeout once.
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

namespace fs = std::filesystem;

using SessionsLockTest = StoreTest;

TEST_F(SessionsLockTest, AnotherProcessHoldingTheWriteLockMakesWritesWaitThenFail) {
  ok("session_load_all");
  {
    CliWriteLock lock(db_path());
    // Reads go on beside the other writer (write-ahead log).
    EXPECT_TRUE(call("session_load_all").has_value());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(call("session_set_last_model", {{"id", "m"}})), "database is locked");
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "write waited " << waited.count() << " ms for the lock\n";
  }
  {
    // A lock that goes away while the statement waits lets it through.
    CliWriteLock lock(db_path());
    auto pending = std::async(std::launch::async, [this] { return call("session_set_last_model", {{"id", "m2"}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the write start waiting
    lock.release();
    EXPECT_EQ(error_of(pending.get()), "ok: null");
  }
  EXPECT_EQ(ok("session_get_last_model"), json("m2"));
}

TEST_F(SessionsLockTest, ImportThatCannotWriteLeavesTheFileAndTheVersionForTheNextStart) {
  ok("session_load_all");
  sql("DELETE FROM kv WHERE key = 'schema_version';");
  std::ofstream(legacy_path()) << R"({"lastSelectedModelId":"m","sessions":[{"id":"c1"}]})";
  {
    restart();
    CliWriteLock lock(db_path());
    LogCapture logs;
    // The open itself succeeds: the import's failure is only logged.
    EXPECT_EQ(ok("session_load_all")["sessions"], json::array());
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"failed to begin v1 migration transaction: database is locked"});
  }
  EXPECT_TRUE(fs::exists(legacy_path()));
  EXPECT_EQ(sql("SELECT count(*) FROM kv WHERE key IN ('schema_version', 'last_selected_model_id');"
                " SELECT count(*) FROM session;"),
            "0\n0\n");

  restart();
  EXPECT_EQ(ok("session_get_last_model"), json("m"));
  EXPECT_FALSE(fs::exists(legacy_path()));
  EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'schema_version'; SELECT id FROM session;"), "5\nc1\n");
}

}  // namespace
}  // namespace torvanel::sessions::testing
