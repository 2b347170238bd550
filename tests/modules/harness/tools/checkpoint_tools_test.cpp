// The agent's checkpoint, restore and rollback tools on real files: what a checkpoint keeps,
// what the gates refuse first, and a turn rollback checked with real git.
#include "modules/harness/tools/checkpoint_tools.hpp"
#include "app_tool_fixture.hpp"
#include "core/clock.hpp"
#include "modules/checkpoint/checkpoint_store.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "support/real_git.hpp"

namespace torvanel::harness::tool_test {
namespace {

using CheckpointTools = AppTools;

// Checkpoints are kept per session. "sess" is the session the calls in these tests run under, and
// each checkpoint is a directory below this path named by its id.
fs::path session_checkpoints() { return checkpoint::checkpoints_root_dir() / "sess"; }

// The round trip has three steps: take a checkpoint, change the file behind the tools' back, then
// restore by the returned id.
TEST_F(CheckpointTools, RestoreBringsTheContentBackAndDropsNoCache) {
  const fs::path file = work.write("notes.txt", "kept");
  // The 7 and the null are passed over, not refused. The restore below reports one file, so only
  // notes.txt went into the checkpoint.
  auto taken = ok("checkpoint", {{"paths", json::array({"notes.txt", 7, nullptr})}});
  ASSERT_TRUE(taken["checkpointId"].is_string());
  testing::write_text(file, "changed outside");
  EXPECT_EQ(ok("restore_checkpoint", {{"checkpointId", taken["checkpointId"]}}), (json{{"restoredFiles", 1}}));
  EXPECT_EQ(testing::read_text(file), "kept");
  // The generation counts the times the cached repo index was dropped. It is still 0 here, while a
  // turn rollback raises it, as the TurnRollback tests show.
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 0u);
}

TEST_F(CheckpointTools, RefusalsComeBeforeAnythingIsWritten) {
  work.write("a.txt", "a");
  testing::TempDir outside;
  // This file lives in a second temporary directory and is named by its full path, so it exists
  // but lies outside the workspace.
  const fs::path stranger = outside.write("b.txt", "b");
  const ToolCallContext no_app = without_app();
  // Each row gives a label, a tool, its arguments, the context and the expected text. The first
  // text stops at the backtick because the path after it changes from run to run. Rows that break
  // two rules at once fix the order of the checks: a restore with no id under read-only must give
  // the read-only text, not the one about the id. An `id` that is present but not text is refused
  // even with a usable `checkpointId` beside it.
  const Refusal cases[] = {
      {"a path outside among valid ones",
       "checkpoint",
       {{"paths", {"a.txt", stranger.string(), "a.txt"}}},
       context(),
       "Refused: read target `"},
      {"a secret",
       "checkpoint",
       {{"paths", {".env"}}},
       context(),
       "Refused: \".env\" matches a sensitive-file pattern."},
      {"empty paths", "checkpoint", {{"paths", json::array()}}, context(), "nothing to snapshot: paths is empty"},
      {"no paths", "checkpoint", json::object(), context(), "nothing to snapshot: paths is empty"},
      {"paths that are not an array",
       "checkpoint",
       {{"paths", "a.txt"}},
       context(),
       "nothing to snapshot: paths is empty"},
      {"only paths that are not texts",
       "checkpoint",
       {{"paths", {1, true}}},
       context(),
       "nothing to snapshot: paths is empty"},
      {"checkpoint without the application",
       "checkpoint",
       {{"paths", {"a.txt"}}},
       no_app,
       "checkpoint requires app handle."},
      {"restore under read-only, before the id", "restore_checkpoint", json::object(), context(SandboxMode::ReadOnly),
       std::string(kReadOnlyRestoreRefusal)},
      {"restore without the application, before the id", "restore_checkpoint", json::object(), no_app,
       "restore_checkpoint requires app handle."},
      {"restore: an id that is not text decides alone",
       "restore_checkpoint",
       {{"id", 1}, {"checkpointId", "x"}},
       context(),
       "restore_checkpoint requires `id`."},
      {"rollback under read-only", "rollback_turn", json::object(), context(SandboxMode::ReadOnly),
       std::string(kReadOnlyRollbackRefusal)},
      {"rollback with nothing recorded", "rollback_turn", json::object(), context(),
       "no mutation history for session sess"},
  };
  expect_refusals(cases);
  // This has to follow the whole table. Even the row that lists the valid a.txt before the outside
  // path must not have created the checkpoints root.
  EXPECT_FALSE(fs::exists(checkpoint::checkpoints_root_dir()));
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 0u);
}

TEST_F(CheckpointTools, TwoCheckpointsInOneMillisecondGetRisingIds) {
  work.write("a.txt", "a");
  // The clock stands still for both calls. The first id is that instant to the millisecond; the
  // second would be the same, so it moves on by one, from 000 to 001, and runs ahead of the clock.
  ScopedTestClock clock([] { return std::int64_t{1'735'689'600'000}; });  // 2025-01-01T00:00:00.000Z
  EXPECT_EQ(ok("checkpoint", {{"paths", {"a.txt"}}})["checkpointId"], "20250101T000000000Z");
  EXPECT_EQ(ok("checkpoint", {{"paths", {"a.txt"}}})["checkpointId"], "20250101T000000001Z");
  EXPECT_TRUE(fs::is_directory(session_checkpoints() / "20250101T000000001Z"));
}

// Adds a real git repository to the workspace, so git itself reports what a rollback left on disk,
// independently of the tool's own answer.
struct TurnRollback : AppTools {
  testing::GitHome git;

  // All three files are committed, so the status starts out empty and each line it prints later
  // comes from a change the test made.
  TurnRollback() {
    testing::real_git(root, {"init", "-q"});
    work.write("kept.txt", "kept\n");
    work.write("edited.txt", "before edit\n");
    work.write("patched.txt", "before patch\n");
    testing::real_git(root, {"add", "-A"});
    testing::real_git(root, {"commit", "-q", "-m", "start"});
  }
  std::string status() { return testing::real_git(root, {"status", "--porcelain"}); }
  // What a writing tool does: record the file as it is, then change it.
  void change(const std::string& turn, const std::string& name, MutationKind kind, std::optional<std::string> text) {
    const fs::path p = fs::path(root) / name;
    // Recording has to come first, because a rollback brings back what the file held at this call.
    // Recorded after the write, the new text would count as the old one.
    record_file_mutation(*harness.mutation_history, "sess", turn, p.string(), kind);
    // No text means delete the file. An empty string would still write an empty file.
    if (text) testing::write_text(p, *text);
    else fs::remove(p);
  }
};

// Both turns touch kept.txt, the first by changing it and the second by deleting it. Undoing the
// second must therefore give the first turn's text, not the committed one.
TEST_F(TurnRollback, UndoesTheLatestTurnThenTheOneBefore) {
  const std::string first = begin_mutation_turn(*harness.mutation_history, "sess");
  change(first, "kept.txt", MutationKind::Modify, "first turn\n");
  const std::string second = begin_mutation_turn(*harness.mutation_history, "sess");
  change(second, "written.txt", MutationKind::Create, "new file\n");     // write_file
  change(second, "edited.txt", MutationKind::Modify, "after edit\n");    // edit_file
  change(second, "patched.txt", MutationKind::Modify, "after patch\n");  // apply_patch: an update
  change(second, "kept.txt", MutationKind::Delete, std::nullopt);        // apply_patch: a deletion
  EXPECT_EQ(status(), " M edited.txt\n D kept.txt\n M patched.txt\n?? written.txt\n");

  // A turn id that is not text rolls back the latest turn.
  auto r = ok("rollback_turn", {{"turn_id", 5}, {"turnId", first}});
  // `turn_id` is present, so it decides alone: the 5 names no turn, the latest is taken, and the
  // valid `turnId` of the first turn is not used.
  EXPECT_EQ(r["turnId"], second);
  // A file the turn created has no earlier content to go back to, so undoing it means deleting it.
  EXPECT_EQ(r["deleted"], json::array({root + "/written.txt"}));
  // Files are undone in the reverse of the order they were recorded: edited, patched, kept becomes
  // kept, patched, edited.
  EXPECT_EQ(r["restored"], json::array({root + "/kept.txt", root + "/patched.txt", root + "/edited.txt"}));
  EXPECT_EQ(r["skipped"], json::array());
  EXPECT_EQ(status(), " M kept.txt\n");  // only the first turn's change is left
  EXPECT_EQ(testing::read_text(fs::path(root) / "kept.txt"), "first turn\n");
  // One rollback raises the generation by one, although it touched four files.
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 1u);

  // The rolled-back turn has left the history, so the same call without arguments now reaches the
  // first turn.
  EXPECT_EQ(ok("rollback_turn")["turnId"], first);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 2u);
  // The session still has a history, only an empty one, and so the text differs from the "no
  // mutation history" given when nothing was ever recorded.
  EXPECT_EQ(run("rollback_turn").error, "no turns to roll back for session sess");
  EXPECT_EQ(run("rollback_turn", {{"turnId", "turn-nope"}}).error, "turn turn-nope not found in session sess");
  // The two failed calls leave the generation where the last successful rollback put it.
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 2u);
}

TEST_F(TurnRollback, WithoutTheApplicationNothingIsAuthorisedSoNothingIsTouched) {
  const std::string turn = begin_mutation_turn(*harness.mutation_history, "sess");
  change(turn, "edited.txt", MutationKind::Modify, "after edit\n");
  const ToolCallContext no_app = without_app();
  auto r = run("rollback_turn", {{"turn_id", turn}}, no_app);
  // The call itself succeeds although no file came back. A caller learns that only from `skipped`.
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.result["skipped"], json::array({root + "/edited.txt"}));
  EXPECT_EQ(status(), " M edited.txt\n");
}

}  // namespace
}  // namespace torvanel::harness::tool_test
