/*
 * Checks what the track command puts into a snapshot and what it must leave untouched. Tests write
 * files, track the workspace and inspect the resulting commit in the shadow repository with real
 * git. Several track twice, since the second run reuses the repository and index left by the
 * first. One test calls the path filter directly with a hand-made list.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/track.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::read_file;
using testing::SnapshotFixture;
using Files = std::vector<std::string>;

class TrackTest : public SnapshotFixture {};

// Each file apart from .gitignore and src/a.ts breaks a different rule: folder, size, extension in
// any case, sensitive name, ignore list or link to a folder.
TEST_F(TrackTest, SnapshotHoldsExactlyTheFilteredFilesAndLeavesTheOwnRepositoryAlone) {
  git(ws_path(), {"init", "-q"});
  write("src/a.ts", "export const a = 1;\n");
  write("node_modules/x.js", "module.exports = 1;\n");
  make_sparse_file(ws_path() / "big.bin", 11 * 1024 * 1024);
  write("weights/model.GGUF", "gguf");
  write("clip.MP4", "mp4");
  write("data.tar.gz", "gz");
  write(".env", "TOKEN=x\n");
  write("keys/id_rsa", "key\n");
  write(".gitignore", "ignored.txt\n");
  write("ignored.txt", "ignored\n");
  fs::create_directory_symlink(ws_path() / "src", ws_path() / "linked-folder");
  git(ws_path(), {"add", ".gitignore", "src/a.ts"});
  git(ws_path(), {"commit", "-q", "-m", "own"});
  // Taken after the commit, so that any later change must come from tracking. Comparing the raw
  // index bytes also catches a mere refresh, which wouldn't alter the commit or the branch.
  const std::string index_before = read_file(ws_path() / ".git/index");
  const std::string head_before = read_file(ws_path() / ".git/HEAD");
  const std::string branch_before = git(ws_path(), {"rev-parse", "HEAD"});

  const std::string id = track();
  // An assertion, since the checks below build git arguments from the id. A SHA-1 id has 40
  // hexadecimal digits.
  ASSERT_EQ(id.size(), 40u) << id;
  EXPECT_EQ(tree_files(id), (Files{".gitignore", "src/a.ts"}));
  // The snapshot is also reachable through a name made from its own id, which keeps git from
  // pruning the commit.
  EXPECT_EQ(shadow({"rev-parse", "snapshot-" + id}), id + "\n");
  EXPECT_EQ(shadow({"log", "-1", "--format=%s %an"}).substr(0, 9), "snapshot-");

  EXPECT_EQ(read_file(ws_path() / ".git/index"), index_before);
  EXPECT_EQ(read_file(ws_path() / ".git/HEAD"), head_before);
  EXPECT_EQ(git(ws_path(), {"rev-parse", "HEAD"}), branch_before);
  EXPECT_FALSE(fs::exists(ws_path() / ".torvanel"));
}

// The agent's own secrets and git's credential store stay out of snapshots, as every other
// secret-looking file does.
TEST_F(TrackTest, SnapshotLeavesOutThisProgramsTokensAndGitCredentials) {
  git(ws_path(), {"init", "-q"});
  write("src/a.ts", "export const a = 1;\n");
  write("runner.json", "{\"token\":\"t\"}");
  write("deploy/control-token", "t");
  write(".git-credentials", "https://u:p@example.com\n");
  const std::string id = track();
  ASSERT_EQ(id.size(), 40u) << id;
  EXPECT_EQ(tree_files(id), (Files{"src/a.ts"}));
}

TEST_F(TrackTest, EverySnapshotIsANewParentlessCommit) {
  write("a.txt", "a\n");
  const std::string first = track();
  // Nothing changed between the two calls, yet a new commit with its own id must result; the id of
  // the first isn't handed out again.
  const std::string second = track();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(shadow({"rev-parse", "snapshot-" + first}), first + "\n");
  EXPECT_EQ(shadow({"rev-parse", "snapshot-" + second}), second + "\n");
  // No snapshot keeps an older one reachable: pruning a tag really frees that snapshot.
  EXPECT_EQ(shadow({"rev-list", "--count", second}), "1\n");
  // %P prints the parent ids, so a bare line break means there are none.
  EXPECT_EQ(shadow({"show", "-s", "--format=%P", second}), "\n");
  EXPECT_EQ(tree_files(second), (Files{"a.txt"}));
}

TEST_F(TrackTest, FilesThatGrowPastTheLimitOrDisappearLeaveTheNextSnapshot) {
  make_sparse_file(ws_path() / "grows.bin", 9 * 1024 * 1024);
  // A file of exactly the limit is still included; the limit must be exceeded before a file is
  // dropped.
  make_sparse_file(ws_path() / "exact.bin", kSnapshotFileLimit);
  write("gone.txt", "bye\n");
  write(".gitignore", "\n");
  const std::string first = track();
  EXPECT_EQ(tree_files(first), (Files{".gitignore", "exact.bin", "gone.txt", "grows.bin"}));

  // Going from 9 to 11 MiB takes the file over the limit. The index still knows it from the first
  // snapshot, so it must be actively removed, not merely skipped when adding.
  make_sparse_file(ws_path() / "grows.bin", 11 * 1024 * 1024);
  fs::remove(ws_path() / "gone.txt");
  const std::string second = track();
  EXPECT_EQ(tree_files(second), (Files{".gitignore", "exact.bin"}));
  // Leaving the snapshot affects the index alone; the file in the workspace keeps its full size.
  EXPECT_EQ(fs::file_size(ws_path() / "grows.bin"), 11u * 1024 * 1024);
}

TEST_F(TrackTest, PartitionRules) {
  write("dir/f.txt", "x");
  write("model.Safetensors", "x");
  write(".gitignore", "x");
  write("archive.zip.txt", "x");
  fs::create_symlink(ws_path() / "dir", ws_path() / "dirlink");
  fs::create_symlink(ws_path() / "dir/f.txt", ws_path() / "filelink");
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes; a plain literal would be cut after the first name.
  // The two zeros after missing.txt make an empty name, which must land in neither list.
  const std::string list =
      "dir/f.txt\0dir\0dirlink\0filelink\0model.Safetensors\0.gitignore\0archive.zip.txt\0missing.txt\0\0.env.production\0"s;
  const auto parts = partition_snapshot_paths(ws_path(), list);
  // Input order is kept. A link to a file is included but a link to a folder isn't, and a missing
  // path stays included, so that its deletion can be recorded. archive.zip.txt passes because its
  // last extension counts.
  EXPECT_EQ(parts.included, (Files{"dir/f.txt", "filelink", ".gitignore", "archive.zip.txt", "missing.txt"}));
  EXPECT_EQ(parts.excluded, (Files{"dir", "dirlink", "model.Safetensors", ".env.production"}));
}

TEST_F(TrackTest, StaleIndexLockFailsTheSnapshotAndDropsTheIndex) {
  write("a.txt", "a\n");
  ASSERT_FALSE(track().empty());
  write("a.txt", "changed\n");
  // Imitates a lock left behind by an interrupted git process; git refuses to update the index
  // while it exists.
  std::ofstream(repository() / "index.lock") << "";

  auto answer = call("git_snapshot_track", {{"workspace", ws()}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("git add: ") && answer.error().find("index.lock") != std::string::npos)
      << answer.error();
  // The index is dropped after the failure, so the next snapshot builds a new one and doesn't
  // start from a half-updated state.
  EXPECT_FALSE(fs::exists(repository() / "index"));

  fs::remove(repository() / "index.lock");
  const std::string id = track();
  // With the lock gone, the snapshot holds the edit made before the failure.
  EXPECT_EQ(shadow({"show", id + ":a.txt"}), "changed\n");
}

TEST_F(TrackTest, UserHooksAndTemplatesNeverRun) {
  const fs::path hooks = home().home() / "hooks";
  const fs::path marker = home().home() / "hook-ran";
  fs::create_directories(hooks);
  for (const char* hook : {"pre-commit", "post-commit", "commit-msg", "reference-transaction"}) {
    // Each hook would leave the marker and exit with an error, so a hook that ran would show up in
    // the marker and could also make the snapshot fail.
    std::ofstream(hooks / hook) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
    fs::permissions(hooks / hook, fs::perms::owner_all);
  }
  const fs::path templates = home().home() / "templates";
  fs::create_directories(templates / "hooks");
  fs::copy_file(hooks / "pre-commit", templates / "hooks" / "pre-commit");
  // Appended, so the git settings already in the private home stay in force. The two entries cover
  // both ways in: a global hooks folder and a template copied into new repositories.
  std::ofstream(home().home() / ".gitconfig", std::ios::app)
      << "[core]\n\thooksPath = " << hooks.string() << "\n[init]\n\ttemplateDir = " << templates.string() << "\n";

  write("a.txt", "a\n");
  EXPECT_FALSE(track().empty());
  // The first call creates the repository, where a template would apply; the second commits into
  // an existing one.
  EXPECT_FALSE(track().empty());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(repository() / "hooks"));
}

}  // namespace
}  // namespace torvanel::snapshot
