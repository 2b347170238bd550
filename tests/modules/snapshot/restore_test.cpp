/*
 * Restores workspaces from snapshots, one file at a time or as a whole, and checks what is
 * rewritten, deleted and left alone. Each test tracks a state, changes the workspace as an agent
 * would, calls the restore command with the earlier id and then reads the files back. A restore
 * also deletes, so much of the checking concerns its limits: links, ignored or oversized files,
 * and unknown snapshots. The last test feeds the paths from the diff command back into the
 * single-file restore, so the two must agree on names.
 */
#include <gtest/gtest.h>

#include "modules/snapshot/restore.hpp"
#include "snapshot_fixture.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::read_file;
using testing::SnapshotFixture;
using torvanel::testing::TempDir;

class RestoreTest : public SnapshotFixture {
 protected:
  host::Answer restore_file(const std::string& hash, const std::string& file) {
    return call("git_snapshot_restore_file", {{"workspace", ws()}, {"hash", hash}, {"file", file}});
  }
  host::Answer restore(const std::string& hash) {
    return call("git_snapshot_restore", {{"workspace", ws()}, {"hash", hash}});
  }
};

TEST_F(RestoreTest, OneFileAtATime) {
  write("sub/a.txt", "snapshot a\n");
  write("b.txt", "snapshot b\n");
  // The star is part of a real file name. Taken as a pattern it would also match b.txt, which is
  // why b.txt is checked again after this file is restored.
  write("*.txt", "snapshot star\n");
  const std::string a = track();
  write("sub/a.txt", "agent a\n");
  write("b.txt", "agent b\n");
  write("*.txt", "agent star\n");
  write("created.txt", "agent\n");

  // Backslashes are accepted as separators, so this names sub/a.txt.
  ASSERT_TRUE(restore_file(a, "sub\\a.txt"));
  EXPECT_EQ(read("sub/a.txt"), "snapshot a\n");
  EXPECT_EQ(read("b.txt"), "agent b\n");

  // The name is a literal path, not a pattern.
  ASSERT_TRUE(restore_file(a, "*.txt"));
  EXPECT_EQ(read("*.txt"), "snapshot star\n");
  EXPECT_EQ(read("b.txt"), "agent b\n");

  // A file the snapshot did not hold is deleted.
  ASSERT_TRUE(restore_file(a, "created.txt"));
  EXPECT_FALSE(exists("created.txt"));

  // A well-formed id that no snapshot has. It must not be confused with a snapshot lacking the
  // file, because that case deletes the file and b.txt would be lost.
  auto unknown = restore_file("0123456789abcdef0123456789abcdef01234567", "b.txt");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kRestoreUnavailable);
  EXPECT_EQ(read("b.txt"), "agent b\n");
  EXPECT_EQ(restore_file(a, "..\\x.txt").error(), "path escapes workspace");
  EXPECT_EQ(restore_file(a, "/etc/hosts").error(), "path must be relative");
  // A folder is refused even though the snapshot holds files beneath it; the command restores
  // single files.
  EXPECT_EQ(restore_file(a, "sub").error(), "Cannot restore a directory");
}

TEST_F(RestoreTest, DeletingNeverFollowsALinkOutOfTheWorkspace) {
  TempDir outside;
  write("a.txt", "a\n");
  const std::string a = track();
  outside.write("victim.txt", "not yours\n");
  fs::create_directory_symlink(outside.path(), ws_path() / "link");

  // The snapshot has no such path, so the rule for unknown files would delete it. Following the
  // link would then remove victim.txt outside the workspace, so the call must fail instead.
  auto answer = restore_file(a, "link/victim.txt");
  EXPECT_FALSE(answer);
  EXPECT_EQ(read_file(outside.path() / "victim.txt"), "not yours\n");

  // A whole restore deletes the link itself, never what it points to.
  fs::create_symlink(outside.path() / "victim.txt", ws_path() / "file-link.txt");
  ASSERT_TRUE(restore(a));
  EXPECT_FALSE(exists("file-link.txt"));
  EXPECT_EQ(read_file(outside.path() / "victim.txt"), "not yours\n");
  // The folder link stays, unlike the file link. Links to folders are left out of snapshots, and a
  // restore doesn't delete what a snapshot would have skipped.
  EXPECT_TRUE(fs::is_symlink(ws_path() / "link"));
}

TEST_F(RestoreTest, WholeRestoreDeletesOnlyWhatASnapshotWouldHaveRecorded) {
  write(".gitignore", "*.local\n");
  write("src/keep.ts", "keep\n");
  write("modified.txt", "snapshot\n");
  write("deleted-by-agent.txt", "bring me back\n");
  const std::string a = track();

  write("src/new.ts", "agent\n");
  write("src/gen/a.ts", "gen a\n");
  write("src/gen/b.ts", "gen b\n");
  // Far over the snapshot's size limit, so the restore must leave it although the snapshot doesn't
  // know it. Being sparse, it costs almost no disk space.
  make_sparse_file(ws_path() / "video.bin", 50ull * 1024 * 1024);
  write("node_modules/n.js", "dep\n");
  write("settings.local", "ignored\n");
  write(".env", "SECRET=1\n");
  write("modified.txt", "agent\n");
  fs::remove(ws_path() / "deleted-by-agent.txt");

  auto answer = restore(a);
  ASSERT_TRUE(answer) << answer.error();
  // Success carries a JSON null, which differs from an answer holding an error.
  EXPECT_EQ(*answer, nullptr);
  EXPECT_FALSE(exists("src/new.ts"));
  // The folder goes too once both of its files are deleted, while src stays because keep.ts is in
  // the snapshot.
  EXPECT_FALSE(exists("src/gen"));
  EXPECT_EQ(read("src/keep.ts"), "keep\n");
  EXPECT_EQ(read("modified.txt"), "snapshot\n");
  EXPECT_EQ(read("deleted-by-agent.txt"), "bring me back\n");
  // These four files are new since the snapshot, but size, folder, ignore rule and sensitive name
  // each keep one of them out of snapshots. Deleting them would lose data that no snapshot could
  // bring back.
  EXPECT_TRUE(exists("video.bin"));
  EXPECT_TRUE(exists("node_modules/n.js"));
  EXPECT_TRUE(exists("settings.local"));
  EXPECT_TRUE(exists(".env"));
  EXPECT_TRUE(fs::is_directory(ws_path()));

  // The next snapshot starts from the restored tree.
  EXPECT_EQ(tree_files(track()), tree_files(a));
}

TEST_F(RestoreTest, RollingBackPastALaterSnapshotDeletesWhatItRecorded) {
  write("a.txt", "a\n");
  const std::string a = track();
  write("made-in-turn-one.txt", "x\n");
  // This records the first new file, so it is no longer untracked when the restore runs. Deleting
  // just untracked files would leave it behind; both kinds must go to get back to the first
  // snapshot.
  track();
  write("made-in-turn-two.txt", "y\n");

  ASSERT_TRUE(restore(a));
  EXPECT_FALSE(exists("made-in-turn-one.txt"));
  EXPECT_FALSE(exists("made-in-turn-two.txt"));
  EXPECT_EQ(read("a.txt"), "a\n");
}

TEST_F(RestoreTest, EveryReviewedChangeCanBePutBack) {
  // Non-ASCII bytes, a space and a double quote are in the names because git quotes unusual paths
  // in its normal output. A quoted name handed back to the restore would match no file.
  write("na\xc3\xafve.txt", "before\n");
  write("old name.txt", "moved\n");
  write("quote\".txt", "quote\n");
  const std::string a = track();
  write("na\xc3\xafve.txt", "after\n");
  write("quote\".txt", "changed\n");
  fs::rename(ws_path() / "old name.txt", ws_path() / "new name.txt");
  track();

  auto entries = call("git_snapshot_diff", {{"workspace", ws()}, {"hash", a}});
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> files;
  for (const auto& entry : *entries) files.push_back(entry["file"]);
  // The rename appears as two separate paths, the new name and the old one, so putting it back
  // takes two restores: one deletes the new file, the other recreates the old.
  EXPECT_EQ(files, (std::vector<std::string>{"na\xc3\xafve.txt", "new name.txt", "old name.txt", "quote\".txt"}));
  for (const auto& file : files) ASSERT_TRUE(restore_file(a, file)) << file;

  EXPECT_EQ(read("na\xc3\xafve.txt"), "before\n");
  EXPECT_EQ(read("quote\".txt"), "quote\n");
  EXPECT_EQ(read("old name.txt"), "moved\n");
  EXPECT_FALSE(exists("new name.txt"));
  auto after = call("git_snapshot_diff", {{"workspace", ws()}, {"hash", a}});
  ASSERT_TRUE(after);
  // An empty list means that nothing differs from the first snapshot any more.
  EXPECT_EQ(dump_json(*after), "[]");
}

}  // namespace
}  // namespace torvanel::snapshot
