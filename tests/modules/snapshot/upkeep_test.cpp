/*
 * Builds real snapshot repositories in a temporary workspace, runs the cache upkeep on them and
 * compares its counters with what is left on disk. Snapshots come from the fixture's track(),
 * which prunes tags by itself once there are too many, while the size and age rules run when a
 * test calls cleanup(). Tests reach those rules by backdating files or adding large sparse ones.
 * Saving a pending review is the lever that must hold a snapshot or a cache back from removal. The
 * last tests go through the commands and the start-up pass, which work on the cache root instead
 * of one workspace.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <spdlog/sinks/ostream_sink.h>

#include <ctime>
#include <sstream>

#include "core/log.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/track.hpp"
#include "modules/snapshot/upkeep.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::SnapshotFixture;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Sets access and modification time to the same second. AT_SYMLINK_NOFOLLOW changes a link's own
// time, so a link inside a cache cannot redirect the change to its target.
void set_mtime(const fs::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The iterator does not yield root itself, so root needs its own call. Changing a child's times
// does not touch the parent folder's modification time, so the order of the calls does not matter.
void age_tree(const fs::path& root, std::time_t when) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) set_mtime(entry.path(), when);
  set_mtime(root, when);
}

class UpkeepTest : public SnapshotFixture {
 protected:
  fs::path cache() const { return workspace_cache_dir(ws()); }

  // Snapshots in a row, each holding a file of its own, oldest first.
  std::vector<std::string> take_snapshots(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      // The text differs for every i, so each snapshot owns a blob that no other snapshot keeps
      // alive; the checks for freed file contents depend on this.
      write("version.txt", "version " + std::to_string(i) + "\n");
      ids.push_back(track());
    }
    return ids;
  }
  // Callers compare the result as newest first. A failed listing is recorded as a test failure and
  // then yields an empty list, so the error is never dereferenced.
  std::vector<std::string> tags() {
    auto listed = list_snapshot_tags(repository());
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<std::string>{};
  }
  // cat-file -e prints no content and exits with 0 when the object exists. --git-dir points it at
  // the snapshot repository, not at one the workspace may have.
  bool has_object(const std::string& id) {
    return git_exit(ws_path(), {"--git-dir", repository().string(), "cat-file", "-e", id}) == 0;
  }
  std::string blob_of(const std::string& content) {
    torvanel::testing::TempDir scratch;
    const fs::path probe = scratch.write("probe", content);
    // Without -w, hash-object computes the id and stores nothing, so asking for a blob cannot
    // create the very object whose absence is tested. The id ends in a newline, which is removed
    // below.
    std::string id = git(ws_path(), {"hash-object", probe.string()});
    if (!id.empty()) id.pop_back();
    return id;
  }
  void save_review(const std::string& hash) {
    ASSERT_TRUE(call("git_snapshot_save_pending_review", {{"workspace", ws()}, {"hash", hash}, {"sessionId", "s"}}));
  }
  // Starts from a new CleanupStats on every call, so the counters a test reads belong to one pass
  // and do not add up over several.
  CleanupStats cleanup() {
    CleanupStats stats;
    auto cleaned = cleanup_workspace_cache(cache(), stats);
    EXPECT_TRUE(cleaned) << cleaned.error();
    return stats;
  }
};

TEST_F(UpkeepTest, The31stSnapshotPrunesToTheNewest20AndFreesTheRest) {
  const auto ids = take_snapshots(31);
  std::vector<std::string> newest;
  // Of ids 0 to 30, the newest 20 are 30 down to 11, in the order the tag list gives them.
  for (int i = 30; i >= 11; --i) newest.push_back("snapshot-" + ids[i]);
  EXPECT_EQ(tags(), newest);

  // The dropped snapshots' own commits and file contents are gone after gc.
  EXPECT_FALSE(has_object(ids[0]));
  // ids[10] is the 21st newest and the first to be dropped; ids[11] is the 20th and the last to
  // stay.
  EXPECT_FALSE(has_object(ids[10]));
  EXPECT_TRUE(has_object(ids[11]));
  const std::string objects = shadow({"count-objects", "-v"});
  // "count" is git's number of loose objects: zero means gc packed what is still reachable and
  // deleted the rest.
  EXPECT_NE(objects.find("count: 0\n"), std::string::npos) << objects;
  // Twenty commits reachable from twenty tags: no kept snapshot holds a dropped one alive as its
  // parent.
  EXPECT_EQ(shadow({"rev-list", "--all", "--count"}), "20\n");
  EXPECT_FALSE(has_object(blob_of("version 0\n")));
  EXPECT_TRUE(has_object(blob_of("version 11\n")));
}

TEST_F(UpkeepTest, APendingReviewKeepsItsSnapshot) {
  const auto ids = take_snapshots(30);
  // The review's snapshot becomes the 25th newest tag once the 31st snapshot is taken.
  save_review(ids[6]);
  write("version.txt", "last\n");
  track();
  const auto kept = tags();
  // The newest 20 are the last snapshot and ids[29] down to ids[11]; the reviewed ids[6] comes on
  // top of them, which makes 21. Its older neighbour ids[5] gets no protection from it.
  EXPECT_EQ(kept.size(), 21u);
  EXPECT_NE(std::find(kept.begin(), kept.end(), "snapshot-" + ids[6]), kept.end());
  EXPECT_TRUE(has_object(ids[6]));
  EXPECT_FALSE(has_object(ids[5]));
}

TEST_F(UpkeepTest, CapOfOneGibibyte) {
  take_snapshots(7);
  // Garbage that gc removes brings the cache over the cap: only 5 tags stay, and the
  // repository survives because gc brought it back under the cap.
  const fs::path garbage = repository() / "objects" / "pack" / "tmp_pack_garbage";
  make_sparse_file(garbage, 1536 * kMiB);
  // An hour-old time keeps the file from looking like a pack that git is still writing.
  set_mtime(garbage, std::time(nullptr) - 3600);
  auto stats = cleanup();
  EXPECT_EQ(stats.over_cap_repos, 1u);
  EXPECT_EQ(stats.pruned_tags, 2u);
  EXPECT_EQ(stats.removed_repos, 0u);
  EXPECT_EQ(tags().size(), 5u);
  EXPECT_FALSE(fs::exists(garbage));
  EXPECT_GT(stats.bytes_before, 1536 * kMiB);
  EXPECT_LT(stats.bytes_after, kMiB);

  // Tool outputs keep it over the cap: the repository goes, then outputs oldest first.
  const fs::path outputs = cache() / "tool-output";
  // The outputs add up to 1500 MiB against a cap of 1024. Without old.out 1200 MiB remain, still
  // too much; without mid.out it is 600, so new.out stays.
  make_sparse_file(outputs / "old.out", 300 * kMiB);
  make_sparse_file(outputs / "mid.out", 600 * kMiB);
  make_sparse_file(outputs / "new.out", 600 * kMiB);
  set_mtime(outputs / "old.out", std::time(nullptr) - 300);
  set_mtime(outputs / "mid.out", std::time(nullptr) - 200);
  set_mtime(outputs / "new.out", std::time(nullptr) - 100);
  stats = cleanup();
  EXPECT_EQ(stats.over_cap_repos, 1u);
  EXPECT_EQ(stats.removed_repos, 1u);
  EXPECT_FALSE(fs::exists(repository()));
  EXPECT_FALSE(fs::exists(outputs / "old.out"));
  EXPECT_FALSE(fs::exists(outputs / "mid.out"));
  EXPECT_TRUE(fs::exists(outputs / "new.out"));
  // An exact match: folders left in the cache add nothing to the byte count.
  EXPECT_EQ(stats.bytes_after, 600 * kMiB);
}

TEST_F(UpkeepTest, CachesUntouchedFor30DaysExpireUnlessAReviewIsPending) {
  take_snapshots(1);
  // 86400 is the seconds in a day, so everything is one day past the 30-day limit.
  age_tree(cache(), std::time(nullptr) - 31 * 86400);
  auto stats = cleanup();
  EXPECT_EQ(stats.age_removed, 1u);
  EXPECT_EQ(stats.removed_repos, 1u);
  EXPECT_FALSE(fs::exists(cache()));

  const auto ids = take_snapshots(1);
  // Saved before the ageing, so whatever it writes inside the cache is backdated too; the cache
  // then survives because of the pending review, not because of a recent file.
  save_review(ids[0]);
  age_tree(cache(), std::time(nullptr) - 31 * 86400);
  stats = cleanup();
  EXPECT_EQ(stats.age_removed, 0u);
  EXPECT_TRUE(has_object(ids[0]));
}

TEST_F(UpkeepTest, AnInterruptedFirstSnapshotLeavesNothingBehind) {
  // A bare repository without a tag is the state a first snapshot leaves when it stops right after
  // init.
  git(ws_path(), {"init", "-q", "--bare", repository().string()});
  auto stats = cleanup();
  EXPECT_EQ(stats.removed_repos, 1u);
  EXPECT_FALSE(fs::exists(cache()));

  git(ws_path(), {"init", "-q", "--bare", repository().string()});
  // "abc" names no object in this empty repository: the pending review alone is enough to keep it.
  save_review("abc");
  stats = cleanup();
  EXPECT_EQ(stats.removed_repos, 0u);
  EXPECT_TRUE(fs::exists(repository()));
}

TEST_F(UpkeepTest, StatisticsAndClearing) {
  auto zeros = call("git_snapshot_cache_stats", json::object());
  ASSERT_TRUE(zeros) << zeros.error();
  EXPECT_EQ(dump_json(*zeros), R"({"bytes":0,"repos":0,"pending":0})");
  EXPECT_EQ(text("git_snapshot_clear_cache", json::object()),
            R"({"bytesReclaimed":0,"removed":0,"preservedPending":0})");

  const auto ids = take_snapshots(2);
  save_review(ids[1]);
  // A second workspace's cache with tool output but no repository, so it adds to the bytes while
  // "repos" stays at 1.
  const fs::path other = snapshot_cache_root() / workspace_key("/elsewhere");
  make_sparse_file(other / "tool-output" / "x.out", 10 * kMiB);
  // "foreign" is not a name made by workspace_key, so clearing has to leave the folder alone.
  const fs::path foreign = snapshot_cache_root() / "foreign";
  make_sparse_file(foreign / "keep.bin", 5 * kMiB);

  auto stats = call("git_snapshot_cache_stats", json::object());
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["repos"], 1);
  EXPECT_EQ((*stats)["pending"], 1);
  EXPECT_GT((*stats)["bytes"].get<std::uint64_t>(), 10 * kMiB);

  auto cleared = call("git_snapshot_clear_cache", json::object());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["removed"], 1);
  EXPECT_EQ((*cleared)["preservedPending"], 1);
  // The kept cache is repacked, so the repositories' own bytes change a little.
  EXPECT_GT((*cleared)["bytesReclaimed"].get<std::uint64_t>(), 9 * kMiB);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(foreign / "keep.bin"));
  EXPECT_TRUE(has_object(ids[1]));
}

TEST_F(UpkeepTest, StartUpPassRemovesEmptiedCachesAndTheRootAndLogsItsCounters) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  git(ws_path(), {"init", "-q", "--bare", repository().string()});
  run_snapshot_cleanup();
  // The sink holds a reference to captured, so it must leave the logger before the stream goes out
  // of scope.
  log::remove_sink(sink);
  EXPECT_FALSE(fs::exists(snapshot_cache_root()));
  EXPECT_NE(captured.str().find(R"(snapshot.cleanup {"repos":1,"removedRepos":1,"overCapRepos":0,"prunedTags":0,)"),
            std::string::npos)
      << captured.str();

  // The root is removed once it is empty; a folder that upkeep does not own keeps it in place.
  fs::create_directories(snapshot_cache_root() / "foreign");
  run_snapshot_cleanup();
  EXPECT_TRUE(fs::exists(snapshot_cache_root() / "foreign"));
}

}  // namespace
}  // namespace torvanel::snapshot
