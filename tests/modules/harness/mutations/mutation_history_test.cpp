// The mutation history and turn rollback on real files, through the command rows: what a
// rollback puts back, what it deletes, and what it must leave alone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Drives the mutation history through the command rows against real files in temporary folders,
// then compares both the disk and the JSON answer with what a rollback should give. The
// constructor puts the history's state and the workspace registry into one context and authorises
// a single folder, leaving a second one unregistered for the refusal cases. A typical test begins
// a turn, records a path, changes the file and rolls back. Recording has to come before the
// change, because it captures the content present at that moment. The concurrency test records
// directly on the shared state, and the last test repeats the flow through a separate tool object.
struct Rollback : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work;     // the authorised workspace
  testing::TempDir outside;  // never authorised
  host::AppContext ctx;
  // Shared with the context, so a test can reach the same history directly that the commands work
  // on.
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  static constexpr auto kRows = commands();
  fs::path root;

  Rollback() {
    EXPECT_TRUE(ctx.states.manage(state));
    EXPECT_TRUE(ctx.states.manage(registry));
    // Test paths are built from the root that registration returns. The result is dereferenced
    // unchecked, so a failed registration ends the fixture here.
    root = *workspace::workspace_registry_register(*registry, work.path());
  }

  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  json ok(std::string_view name, json args) {
    auto r = call(name, std::move(args));
    // The streamed error is evaluated only when the expectation fails, so a successful result is
    // never asked for its error. After a failure the helper returns a null value and the test goes
    // on.
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  std::string begin(const std::string& session = "s") {
    return ok("harness_begin_mutation_turn", {{"sessionId", session}}).get<std::string>();
  }
  // Without a turn the request carries no turnId, and the recording lands in the turn the test has
  // already begun.
  void record(const fs::path& p, const char* kind, std::optional<std::string> turn = std::nullopt,
              const std::string& session = "s") {
    json args{{"sessionId", session}, {"path", p.string()}, {"kind", kind}};
    if (turn) args["turnId"] = *turn;
    EXPECT_EQ(ok("harness_record_mutation", args), json(nullptr));
  }
  json rollback(const std::string& session = "s") { return ok("harness_rollback_last_turn", {{"sessionId", session}}); }
};

// What a tool would do: record, then change the file.
TEST_F(Rollback, PutsBackExactlyWhatTheTurnChanged) {
  const fs::path twice = root / "twice.txt", created = root / "new/created.txt", gone = root / "gone.txt";
  const fs::path empty = root / "empty.txt", upper = root / "A.txt", lower = root / "a.txt";
  testing::write_text(twice, "original");
  testing::write_text(gone, "old content");
  testing::write_text(empty, "");
  // These two names differ only in case, so the test needs a case-sensitive file system; elsewhere
  // the second write would overwrite the first file.
  testing::write_text(upper, "upper");
  testing::write_text(lower, "lower");
  begin();
  record(twice, "modify");
  testing::write_text(twice, "first write");
  // If this recording replaced the first, the rollback would bring back "first write" instead of
  // "original".
  record(twice, "modify");  // the second recording of a path is not kept
  testing::write_text(twice, "second write");
  record(created, "create");
  testing::write_text(created, "made");
  // Taking the later kind would make the rollback restore "made" rather than remove the file.
  record(created, "modify");  // created, then edited: still a creation
  testing::write_text(created, "made and edited");
  record(gone, "delete");
  fs::remove(gone);
  // The path does not exist at this point. Were it now treated as a creation, the rollback would
  // delete the file and lose "old content".
  record(gone, "create");  // deleted, then made again: still a deletion
  testing::write_text(gone, "recreated");
  // Captured content that is empty must stay distinct from no captured content, or this file would
  // be skipped or removed.
  record(empty, "modify");
  testing::write_text(empty, "no longer empty");
  record(upper, "modify");
  record(lower, "modify");
  testing::write_text(upper, "x");
  testing::write_text(lower, "y");

  auto turns = ok("harness_list_mutation_turns", {{"sessionId", "s"}});
  ASSERT_EQ(turns.size(), 1u);
  // Nine recordings were made, but three of them repeat a path, which leaves six.
  EXPECT_EQ(turns[0]["mutations"].size(), 6u);

  json result = rollback();
  EXPECT_EQ(testing::read_text(twice), "original");
  EXPECT_FALSE(fs::exists(created));
  EXPECT_EQ(testing::read_text(gone), "old content");
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(testing::read_text(empty), "");
  EXPECT_EQ(testing::read_text(upper), "upper");
  EXPECT_EQ(testing::read_text(lower), "lower");
  // Visited newest first.
  EXPECT_EQ(result["restored"],
            json::array({lower.string(), upper.string(), empty.string(), gone.string(), twice.string()}));
  // A path keeps the position of its first recording: twice, created, gone, empty, upper, lower.
  // Walking that backwards meets the created file between gone and twice, but it is reported here
  // and not among the restored ones.
  EXPECT_EQ(result["deleted"], json::array({created.string()}));
  EXPECT_EQ(result["skipped"], json::array());
  EXPECT_EQ(result["turnId"], turns[0]["turnId"]);
}

TEST_F(Rollback, ContentThatIsNotCapturedIsSkipped) {
  struct Case {
    const char* name;
    std::string bytes;
    bool captured;
  };
  // The limit is inclusive: exactly this many bytes are captured, and one more is refused.
  const std::string limit(kMaxCapturedBytes, 'a');
  // The explicit length 4 keeps the leading NUL, which would otherwise end the string at once. The
  // NUL after 1000 plain bytes shows that a check of just the beginning is not enough. The two
  // invalid rows are a two-byte UTF-8 sequence cut short and an overlong encoding, while the last
  // row holds valid two- and three-byte characters.
  const Case cases[] = {
      {"at-limit.txt", limit, true},
      {"over-limit.txt", limit + "a", false},
      {"nul-first.txt", std::string("\0abc", 4), false},
      {"nul-last.txt", std::string(1000, 'b') + std::string(1, '\0'), false},
      {"bad-utf8.txt", "caf\xc3", false},
      {"overlong.txt", "\xc0\xaf", false},
      {"utf8.txt", "caf\xc3\xa9 \xe2\x82\xac", true},
  };
  std::string turn = begin();
  for (const auto& c : cases) {
    testing::write_text(root / c.name, c.bytes);
    record(root / c.name, "modify", turn);
    testing::write_text(root / c.name, "changed");
  }
  auto turns = ok("harness_list_mutation_turns", {{"sessionId", "s"}});
  // The listing carries the old content exactly when the mutation is not flagged, so a reader can
  // rely on either sign.
  for (const auto& m : turns[0]["mutations"]) EXPECT_EQ(m.contains("previousContent"), !m["skippedBinaryOrLarge"]);
  json result = ok("harness_rollback_turn", {{"sessionId", "s"}, {"turnId", turn}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A skipped file keeps the turn's change; the rollback neither empties nor deletes it.
    EXPECT_EQ(testing::read_text(root / c.name), c.captured ? c.bytes : "changed");
    const json& list = c.captured ? result["restored"] : result["skipped"];
    EXPECT_NE(std::find(list.begin(), list.end(), (root / c.name).string()), list.end());
  }
}

TEST_F(Rollback, LeavesAloneWhatItMayNotTouch) {
  const fs::path foreign = outside.path() / "foreign.txt";
  // This file lies inside the authorised folder, so being within the workspace is not enough for a
  // path to be restored.
  const fs::path secret = root / ".env";
  const fs::path became_folder = root / "folder";
  const fs::path created_then_gone = root / "short-lived.txt";
  testing::write_text(foreign, "foreign before");
  testing::write_text(secret, "KEY=before");
  begin();
  record(foreign, "modify");
  testing::write_text(foreign, "foreign after");
  record(secret, "modify");
  testing::write_text(secret, "KEY=after");
  record(became_folder, "create");
  fs::create_directories(became_folder);  // an empty folder: remove() would take it, unlink must not
  // Nothing is ever written at this path, so the rollback finds no file to delete and reports it
  // as skipped rather than deleted.
  record(created_then_gone, "create");
  const fs::path foreign_created = outside.path() / "made-outside.txt";
  record(foreign_created, "create");
  testing::write_text(foreign_created, "stays");

  json result = rollback();
  EXPECT_EQ(testing::read_text(foreign), "foreign after");
  EXPECT_EQ(testing::read_text(secret), "KEY=after");
  EXPECT_TRUE(fs::is_directory(became_folder));
  EXPECT_EQ(testing::read_text(foreign_created), "stays");
  EXPECT_EQ(result["restored"], json::array());
  EXPECT_EQ(result["deleted"], json::array());
  // Five paths were recorded and the other two lists are empty, so each one is accounted for as
  // skipped.
  EXPECT_EQ(result["skipped"].size(), 5u);
}

TEST_F(Rollback, RestoreKeepsTheModeOfAFileStillThere) {
  const fs::path script = root / "run.sh";
  testing::write_text(script, "#!/bin/sh\necho one\n");
  fs::permissions(script, static_cast<fs::perms>(0755));
  begin();
  record(script, "modify");
  testing::write_text(script, "#!/bin/sh\necho two\n");
  rollback();
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
  // restore that gave the file a default mode would lose the execute bits here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(testing::read_text(script), "#!/bin/sh\necho one\n");
}

TEST_F(Rollback, TurnsIdsAndErrors) {
  // With the time frozen, the ids can be compared literally, and only their last number can tell
  // two turns apart.
  ScopedTestClock clock{[] { return std::int64_t{1'700'000'000'000}; }};
  EXPECT_EQ(call("harness_rollback_last_turn", {{"sessionId", "none"}}).error(),
            "no mutation history for session none");
  EXPECT_EQ(call("harness_rollback_turn", {{"sessionId", "none"}, {"turnId", "t"}}).error(),
            "no mutation history for session none");
  std::string first = begin();
  EXPECT_EQ(first, "turn-1700000000000-1");
  EXPECT_EQ(begin(), "turn-1700000000000-2");  // same millisecond, another id
  EXPECT_EQ(call("harness_rollback_turn", {{"sessionId", "s"}, {"turnId", "t-x"}}).error(),
            "turn t-x not found in session s");
  // Each rollback uses up one turn. After two, the session is still known but empty, which gives a
  // different error from that of an unknown session.
  rollback();
  rollback();
  EXPECT_EQ(call("harness_rollback_last_turn", {{"sessionId", "s"}}).error(), "no turns to roll back for session s");
  EXPECT_EQ(ok("harness_list_mutation_turns", {{"sessionId", "unknown"}}), json::array());
  EXPECT_FALSE(call("harness_record_mutation", {{"sessionId", "s"}, {"path", "/x"}, {"kind", "rename"}}));

  // A recorded turn id that no turn has opens that turn, untrimmed until the next begin.
  for (int i = 0; i < 30; ++i) begin("cap");
  record(root / "x.txt", "create", "turn-from-caller", "cap");
  auto turns = ok("harness_list_mutation_turns", {{"sessionId", "cap"}});
  ASSERT_EQ(turns.size(), 31u);
  EXPECT_EQ(turns[30]["turnId"], "turn-from-caller");
  EXPECT_EQ(turns[30]["mutations"][0]["kind"], "create");
  // Copied out as a string because the listing is overwritten below.
  std::string oldest = turns[0]["turnId"];
  begin("cap");
  turns = ok("harness_list_mutation_turns", {{"sessionId", "cap"}});
  // The 31 turns become 32 with this begin and are trimmed to 30, dropping the two oldest. The
  // caller's turn therefore moves from index 30 to 28, and the new one sits at 29.
  EXPECT_EQ(turns.size(), 30u);
  EXPECT_EQ(call("harness_rollback_turn", {{"sessionId", "cap"}, {"turnId", oldest}}).error(),
            fmt::format("turn {} not found in session cap", oldest));
  // Key order of the answers.
  auto answer = testing::call_command_ordered(kRows, "harness_list_mutation_turns", {{"sessionId", "cap"}}, ctx);
  std::vector<std::string> keys;
  for (auto it = (*answer)[29].begin(); it != (*answer)[29].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"turnId", "sessionId", "startedAt", "mutations"}));
  const auto& m = (*answer)[28]["mutations"][0];
  keys.clear();
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  // The file did not exist when it was recorded, so there is no previousContent key.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "kind", "skippedBinaryOrLarge", "timestamp"}));
}

// Eight threads make 50 recordings each, 400 in all, over 25 names, so each path is recorded 16
// times with both kinds competing. One entry per path must survive.
TEST_F(Rollback, ConcurrentRecordersKeepOneMutationPerPath) {
  std::string turn = begin();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        record_file_mutation(*state->mutation_history, "s", turn, (root / fmt::format("f{}.txt", i % 25)).string(),
                             t % 2 ? MutationKind::Modify : MutationKind::Create);
    });
  // Destroying a jthread joins it, so the listing below runs after the last recording.
  threads.clear();
  EXPECT_EQ(list_mutation_turns(*state->mutation_history, "s")[0].mutations.size(), 25u);
}

TEST(RollbackThroughTorvanelCall, RestoresDeletesAndSkips) {
  testing::TempHome home;
  testing::TempDir work, outside;
  const fs::path edited = work.path() / "edited.txt", made = work.path() / "made.txt";
  const fs::path script = work.path() / "tool.sh", secret = work.path() / ".env";
  const fs::path foreign = outside.path() / "foreign.txt";
  testing::write_text(edited, "v1");
  testing::write_text(script, "echo 1\n");
  fs::permissions(script, static_cast<fs::perms>(0755));
  testing::write_text(secret, "A=1");
  testing::write_text(foreign, "f1");
  testing::StdioCall tool(work.path());
  ASSERT_TRUE(tool.call("workspace_authorize", {{"path", work.path().string()}}).contains("result"));
  const std::string turn = tool.call("harness_begin_mutation_turn", {{"sessionId", "s"}})["result"];
  // All five paths are recorded before any file changes, so the old contents are captured and the
  // one to be created is still absent.
  for (const auto& [p, kind] : std::vector<std::pair<fs::path, const char*>>{
           {edited, "modify"}, {made, "create"}, {script, "modify"}, {secret, "modify"}, {foreign, "modify"}})
    EXPECT_EQ(tool.call("harness_record_mutation",
                        {{"sessionId", "s"}, {"turnId", turn}, {"path", p.string()}, {"kind", kind}})["result"],
              nullptr);
  testing::write_text(edited, "v2");
  testing::write_text(made, "new");
  testing::write_text(script, "echo 2\n");
  testing::write_text(secret, "A=2");
  testing::write_text(foreign, "f2");
  json result = tool.call("harness_rollback_turn", {{"sessionId", "s"}, {"turnId", turn}});
  ASSERT_TRUE(result.contains("result")) << result;
  EXPECT_EQ(result["result"]["restored"], json::array({script.string(), edited.string()}));
  EXPECT_EQ(result["result"]["deleted"], json::array({made.string()}));
  // Recorded last, the foreign file comes first: this list is newest first too.
  EXPECT_EQ(result["result"]["skipped"], json::array({foreign.string(), secret.string()}));
  EXPECT_EQ(testing::read_text(edited), "v1");
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(testing::read_text(script), "echo 1\n");
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(testing::read_text(secret), "A=2");
  EXPECT_EQ(testing::read_text(foreign), "f2");
  // Rolling back by id also removes the turn, so nothing is left for a rollback of the last one.
  EXPECT_EQ(tool.call("harness_rollback_last_turn", {{"sessionId", "s"}})["error"],
            "no turns to roll back for session s");
}

}  // namespace
}  // namespace torvanel::harness
