/*
 * Drives the save, load and clear commands for a pending review and checks both their answers and
 * the file they leave on disk. The record lives in the workspace's cache folder, and an older
 * location inside the workspace is still read and moved over on load. Expiry depends on the
 * current time, so those tests replace the clock for a scope. Stored content is written straight
 * to disk where a test needs a form that save wouldn't produce.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::SnapshotFixture;

// A whole number of seconds in milliseconds, so that added milliseconds show exactly where
// rounding happens.
constexpr std::int64_t kSavedAtMs = 1'700'000'000'000;

class PendingReviewTest : public SnapshotFixture {
 protected:
  fs::path file() const { return workspace_cache_dir(ws()) / "pending-review.json"; }
  fs::path legacy_file() const { return ws_path() / ".torvanel" / "pending-review.json"; }
  std::string save(const std::string& hash, const std::string& session) {
    return text("git_snapshot_save_pending_review", {{"workspace", ws()}, {"hash", hash}, {"sessionId", session}});
  }
  std::string load() { return text("git_snapshot_load_pending_review", {{"workspace", ws()}}); }
  std::string clear() { return text("git_snapshot_clear_pending_review", {{"workspace", ws()}}); }
  // Bypasses the save command, so a test can plant malformed, old or misplaced content.
  void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << content;
  }
};

TEST_F(PendingReviewTest, SavedRecordLoadsForADay) {
  {
    // The extra 999 ms are dropped: the stored timestamp is 1700000000 seconds, not rounded up to
    // 1700000001.
    ScopedTestClock clock([] { return kSavedAtMs + 999; });
    EXPECT_EQ(save("abc123", "session-1"), "null");
  }
  EXPECT_EQ(read_file(file()),
            "{\n  \"hash\": \"abc123\",\n  \"session_id\": \"session-1\",\n  \"timestamp\": 1700000000\n}");
  {
    // In whole seconds the age is 86,400, exactly one day, which still counts as current.
    ScopedTestClock clock([] { return kSavedAtMs + 86'400'999; });
    EXPECT_EQ(load(), R"({"hash":"abc123","session_id":"session-1","timestamp":1700000000})");
  }
  {
    // One millisecond later the age becomes 86,401 seconds. The record has expired, and load also
    // deletes its file.
    ScopedTestClock clock([] { return kSavedAtMs + 86'401'000; });
    EXPECT_EQ(load(), "null");
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(PendingReviewTest, StoredFormsTable) {
  ScopedTestClock clock([] { return kSavedAtMs; });
  struct Case {
    const char* content;
    const char* answer;
  };
  // Blank content counts as no record, a positional array is accepted like an object, and unknown
  // keys are dropped. A missing field or a negative timestamp answers with an error text instead
  // of null.
  const Case cases[] = {
      {"  \n\t", "null"},
      {R"(["h","s",1700000000])", R"({"hash":"h","session_id":"s","timestamp":1700000000})"},
      {R"({"hash":"h","session_id":"s","timestamp":1700000000,"extra":1})",
       R"({"hash":"h","session_id":"s","timestamp":1700000000})"},
      {R"({"hash":"h","timestamp":1700000000})", "missing field `session_id`"},
      {R"({"hash":"h","session_id":"s","timestamp":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    put(file(), c.content);
    EXPECT_EQ(load(), c.answer) << c.content;
    // Neither an unusable record nor a blank one is deleted by load; removal on load is for
    // expiry.
    EXPECT_TRUE(fs::exists(file())) << c.content;
  }
  // The parser's wording isn't fixed here, just that broken JSON is told apart from having no
  // record.
  put(file(), "{not json");
  EXPECT_NE(load(), "null");
}

TEST_F(PendingReviewTest, AClockBefore1970KeepsReviewsCurrent) {
  put(file(), R"({"hash":"h","session_id":"s","timestamp":5})");
  // The clock reads five seconds before the epoch, earlier than the stored timestamp of 5. The
  // negative time mustn't wrap into a huge age that would expire the record.
  ScopedTestClock clock([] { return -5000; });
  EXPECT_EQ(load(), R"({"hash":"h","session_id":"s","timestamp":5})");
}

TEST_F(PendingReviewTest, LegacyRecordIsReadWhenItCouldNotBeMoved) {
  ScopedTestClock clock([] { return kSavedAtMs; });
  put(legacy_file(), R"({"hash":"old","session_id":"s","timestamp":1700000000})");
  // A file where the cache folder belongs: the move cannot happen.
  put(workspace_cache_dir(ws()), "blocking");
  // With a plain file in the folder's place, load falls back to reading the legacy file where it
  // is.
  EXPECT_EQ(load(), R"({"hash":"old","session_id":"s","timestamp":1700000000})");
  // Save has no such fallback: it reports the system error and leaves the legacy record untouched.
  EXPECT_EQ(save("new", "s"), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(legacy_file()));

  // Once the obstacle is gone, the next load returns the same record and moves it to the cache
  // folder.
  fs::remove(workspace_cache_dir(ws()));
  EXPECT_EQ(load(), R"({"hash":"old","session_id":"s","timestamp":1700000000})");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PendingReviewTest, ClearRemovesBothFiles) {
  // Clearing when nothing is stored succeeds, so callers needn't check first.
  EXPECT_EQ(clear(), "null");
  ASSERT_EQ(save("h", "s"), "null");
  put(legacy_file(), "{}");
  EXPECT_EQ(clear(), "null");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(legacy_file()));
  // A leftover legacy "{}" would answer with a missing-field error here, so null confirms that
  // both places are empty.
  EXPECT_EQ(load(), "null");
}

}  // namespace
}  // namespace torvanel::snapshot
