/*
 * Runs file commands while sessions are being tracked and checks what lands in each session's log.
 * Starting a session opens an empty log under its id, successful changes are appended to the log
 * of each running session, and stopping hands the log back and drops it. The sessions live in one
 * shared store, visible through `tracked_changes()`. Agent writes reach the same logs through
 * `agent_file_written`, which also raises an event when it is given a host. A test clock fixes the
 * timestamps so that whole records can be compared.
 */
#include "modules/fs/tracking.hpp"
#include "core/clock.hpp"
#include "fs_fixture.hpp"

namespace torvanel::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::FsCommandTest;
using testing::spit;

class FsTrackingTest : public FsCommandTest {
 protected:
  // The result is dereferenced unchecked, which relies on the command succeeding; an unknown
  // session is no error and reads as an empty array.
  json log_of(const std::string& session) { return *call("fs_track_get_changed", {{"sessionId", session}}); }
  static json record(const std::string& path, const char* op, std::uint64_t timestamp) {
    return json{{"path", path}, {"op", op}, {"timestamp", timestamp}};
  }
};

TEST_F(FsTrackingTest, SessionsStartReadAndStop) {
  // The clock stays replaced until the end of the test, so each record below carries this exact
  // time.
  ScopedTestClock clock([] { return std::int64_t{1'700'000'000'000}; });
  EXPECT_EQ(log_of("never"), json::array());
  EXPECT_EQ(call("fs_track_stop", {{"sessionId", "never"}}), json::array());

  EXPECT_EQ(call("fs_track_start", {{"sessionId", "s"}}), json(nullptr));
  ASSERT_TRUE(call("fs_write_file", {{"path", at("a.txt")}, {"content", "1"}}));
  ASSERT_TRUE(call("fs_write_file", {{"path", at("a.txt")}, {"content", "2"}}));
  ASSERT_TRUE(call("fs_rename", {{"from", at("a.txt")}, {"to", at("b.txt")}}));
  // Two writes to one path stay two records, and a rename is logged once, under the new path only.
  const json expected{record(at("a.txt"), "write", 1'700'000'000'000), record(at("a.txt"), "write", 1'700'000'000'000),
                      record(at("b.txt"), "rename", 1'700'000'000'000)};
  EXPECT_EQ(log_of("s"), expected);
  EXPECT_EQ(log_of("s"), expected);  // reading leaves the log as it was
  EXPECT_EQ(dump_json(to_json(ChangeRecord{"/x", "write", 5})), R"({"path":"/x","op":"write","timestamp":5})");

  // Starting again clears the log; stopping answers it and forgets the session.
  ASSERT_TRUE(call("fs_track_start", {{"sessionId", "s"}}));
  EXPECT_EQ(log_of("s"), json::array());
  ASSERT_TRUE(call("fs_create_file", {{"path", at("c.txt")}}));
  EXPECT_EQ(call("fs_track_stop", {{"sessionId", "s"}}), (json{record(at("c.txt"), "create", 1'700'000'000'000)}));
  EXPECT_EQ(log_of("s"), json::array());

  auto no_id = call("fs_track_start", json::object());
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "command fs_track_start missing required key sessionId");
}

TEST_F(FsTrackingTest, EveryTrackedSessionGetsEveryChangeAndNoneStoresNothing) {
  spit(dir() / "outside.txt", "x");
  ASSERT_TRUE(call("fs_create_file", {{"path", at("untracked.txt")}}));
  // The file was created successfully, but with no session running not even an empty entry is
  // stored.
  EXPECT_TRUE(tracked_changes().sessions.empty());

  ASSERT_TRUE(call("fs_track_start", {{"sessionId", "one"}}));
  ASSERT_TRUE(call("fs_track_start", {{"sessionId", "two"}}));
  ASSERT_TRUE(call("fs_create_dir", {{"path", at("d")}}));
  // Failures, copies and changes made by others are not changes of ours.
  ASSERT_FALSE(call("fs_create_dir", {{"path", at("d")}}));
  ASSERT_FALSE(call("fs_delete", {{"path", at("missing")}}));
  ASSERT_FALSE(call("fs_rename", {{"from", at("missing")}, {"to", at("y")}}));
  // This write fails because its parent folder does not exist.
  ASSERT_FALSE(call("fs_write_file", {{"path", at("missing/x")}, {"content", ""}}));
  ASSERT_TRUE(call("fs_copy", {{"sources", {at("outside.txt")}}, {"destDir", at("d")}}));
  spit(dir() / "by-someone-else.txt", "x");
  ASSERT_TRUE(call("fs_delete", {{"path", at("d")}}));

  const json one = log_of("one");
  // Only making and deleting "d" count. The folder holds the copied file when it is deleted, yet
  // that is a single record for the folder.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["op"], "create");
  EXPECT_EQ(one[0]["path"], at("d"));
  EXPECT_EQ(one[1]["op"], "delete");
  EXPECT_EQ(one[1]["path"], at("d"));
  EXPECT_EQ(log_of("two"), one);  // the same records, the same times
}

TEST_F(FsTrackingTest, AgentWritesAreRecordedAndAnnounced) {
  // The timestamp in a record is unsigned, so a negative clock value cannot be stored as it is.
  ScopedTestClock clock([] { return std::int64_t{-5}; });  // a clock before 1970 records 0
  agent_file_written(nullptr, dir() / "quiet.txt");        // no session, no host: nothing at all
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(call("fs_track_start", {{"sessionId", "agent"}}));
  agent_file_written(nullptr, dir() / "a.txt");
  agent_file_written(&host_, dir() / "b.txt");
  EXPECT_EQ(log_of("agent"), (json{record(at("a.txt"), "write", 0), record(at("b.txt"), "write", 0)}));
  const auto seen = events();
  // Without a host the write to a.txt is logged but not announced, so both writes are in the log
  // and only b.txt has an event.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "fs:file-written");
  EXPECT_EQ(seen[0].payload, (json{{"path", at("b.txt")}, {"source", "agent"}}));
}

}  // namespace
}  // namespace torvanel::fs
