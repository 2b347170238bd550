#include <gtest/gtest.h>

#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/commands.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::SnapshotFixture;
using torvanel::testing::TempDir;

class SnapshotCommandsTest : public SnapshotFixture {};

TEST_F(SnapshotCommandsTest, WorkspacesOutsideTheAuthorisedRootsAreRefusedBeforeAnyWork) {
  TempDir outside;
  outside.write(".torvanel/pending-review.json", R"({"hash":"h","session_id":"s","timestamp":1})");
  outside.write("a.txt", "a\n");
  const std::string folder = outside.path().string();
  const json args = {{"workspace", folder},
                     {"hash", "0123456789abcdef0123456789abcdef01234567"},
                     {"file", "a.txt"},
                     {"sessionId", "s"}};
  int refused = 0;
  for (const auto& row : kSnapshotCommands) {
    if (row.name == "git_snapshot_cache_stats" || row.name == "git_snapshot_clear_cache") continue;
    EXPECT_EQ(text(row.name, args), "path is outside the authorized workspace: " + folder) << row.name;
    ++refused;
  }
  EXPECT_EQ(refused, 11);
  EXPECT_TRUE(fs::exists(outside.path() / ".torvanel/pending-review.json"));
  EXPECT_FALSE(fs::exists(snapshot_cache_root()));
  EXPECT_EQ(text("git_snapshot_track", {{"workspace", "/"}}), "path is outside the authorized workspace: /");
}

TEST_F(SnapshotCommandsTest, ArgumentsAreReadByName) {
  EXPECT_EQ(text("git_snapshot_track", json::object()), "command git_snapshot_track missing required key workspace");
  EXPECT_EQ(text("git_snapshot_diff", {{"workspace", ws()}}), "command git_snapshot_diff missing required key hash");
  EXPECT_EQ(text("git_snapshot_save_pending_review", {{"workspace", ws()}, {"hash", "h"}, {"session_id", "s"}}),
            "command git_snapshot_save_pending_review missing required key sessionId");
  EXPECT_EQ(text("git_snapshot_cleanup", {{"workspace", ws()}}), "null");
}

}  // namespace
}  // namespace torvanel::snapshot
