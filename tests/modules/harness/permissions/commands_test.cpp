// The saved-rule commands and the session permission settings, through their rows and through
// torvanel-call, each with a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/app_dirs.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/permissions/rules.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Runs the permission commands, partly as separate torvanel-call processes and partly in this
// process through the command rows, and checks the answers, the bytes of the rules file and the
// session journal. call returns the raw run for exact output and refusals, while call_ok demands
// success and parses the answer. A separate process keeps nothing in memory between calls, so
// whatever a later call reports was read from disk. The session tests also build a second
// HarnessState on the same journal folder to show what a replay yields.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The arguments travel as one JSON text in a single argv element. The exit code is left to the
// caller, since some tests expect a refusal.
testing::ProgramRun call(const char* command, const std::string& args) {
  return testing::run_program({testing::built_program("torvanel-call"), command, args});
}

// Uses EXPECT because ASSERT needs a function returning void. After a failed run the parse still
// happens, and output that is not JSON throws, which ends the test as a failure.
json call_ok(const char* command, const std::string& args) {
  auto run = call(command, args);
  EXPECT_EQ(run.exit_code, 0) << command << " " << args << "\n" << run.out << run.err;
  return json::parse(run.out);
}

// Resolved anew on each use, so it follows the temporary home of the running test.
fs::path rules_file() { return app_dirs::data_dir() / "ai-permissions.json"; }

// Matches by prefix because the rest of the name varies. The data folder must exist, or the
// directory iterator throws.
std::vector<fs::path> corrupt_copies() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(app_dirs::data_dir()))
    if (e.path().filename().string().starts_with("ai-permissions.json.corrupt-")) out.push_back(e.path());
  return out;
}

TEST(PermissionRuleCommands, SaveReplacesTheSameToolAndPatternAndWritesExactBytes) {
  testing::TempHome home;
  EXPECT_EQ(call_ok("harness_load_permission_rules", "{}"), json::array());
  call_ok("harness_save_permission_rule", R"({"tool":"write_file","pattern":"src/*","action":"allow"})");
  // JSON turns the double backslash into one, so the stored pattern has an escaped star that
  // stands for a literal star.
  auto first =
      call_ok("harness_save_permission_rule", R"({"tool":"bash_run","pattern":"rm -f \\*.o","action":"deny"})");
  ASSERT_EQ(first.size(), 2u);
  // The action may also arrive as an object with one key. It is stored and returned as the plain
  // string deny.
  auto list =
      call_ok("harness_save_permission_rule", R"({"tool":"write_file","pattern":"src/*","action":{"deny":null}})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tool"], "bash_run");
  EXPECT_EQ(list[1]["tool"], "write_file");
  EXPECT_EQ(list[1]["action"], "deny");
  // Not strictly greater, because both saves can fall within the same clock tick.
  EXPECT_GE(list[1]["createdAt"].get<std::int64_t>(), first[0]["createdAt"].get<std::int64_t>());
  EXPECT_EQ(call_ok("harness_load_permission_rules", "{}"), list);

  // Fixes the file's format: two-space indent, the key order shown and no newline at the end. The
  // timestamps come from the answer because they differ in each run. The pattern's single
  // backslash is two in the JSON file and four in this literal.
  const std::string expected =
      "[\n  {\n    \"tool\": \"bash_run\",\n    \"pattern\": \"rm -f \\\\*.o\",\n"
      "    \"action\": \"deny\",\n    \"createdAt\": " +
      list[0]["createdAt"].dump() +
      "\n  },\n  {\n    \"tool\": \"write_file\",\n    \"pattern\": \"src/*\",\n"
      "    \"action\": \"deny\",\n    \"createdAt\": " +
      list[1]["createdAt"].dump() + "\n  }\n]";
  EXPECT_EQ(read_bytes(rules_file()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(rules_file().c_str(), &st), 0);
  // The mask drops the file type bits. The rest must be read and write for the owner and nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The saved escaped pattern denies that command and no other.
  auto decided =
      call_ok("harness_decide_permission", R"({"mode":"full","tool":"run_command","args":{"command":"rm -f *.o"}})");
  // The rule names bash_run and the call names run_command. Both resolve to the same tool, so the
  // rule applies, and it wins over full mode.
  EXPECT_EQ(
      decided.dump(),
      R"({"action":"deny","detail":"Blocked by a saved deny rule.","reason":"rule:deny","risk":"high","target":"rm -f *.o"})");
  auto other = testing::run_program({testing::built_program("torvanel-call"), "harness_decide_permission",
                                     R"({"mode":"full","tool":"run_command","args":{"command":"rm -f a.o"}})"});
  // Compares raw output, so the key order and final newline count too. The detail key is left out
  // when there is nothing to explain.
  EXPECT_EQ(other.out, "{\"action\":\"allow\",\"reason\":\"mode:full\",\"risk\":\"high\",\"target\":\"rm -f a.o\"}\n");

  // Removing a rule that is not there rewrites the same list.
  EXPECT_EQ(call_ok("harness_remove_permission_rule", R"({"tool":"write_file","pattern":"nope"})"), list);
  EXPECT_EQ(call_ok("harness_remove_permission_rule", R"({"tool":"write_file","pattern":"src/*"})").size(), 1u);
  // Clearing answers null and leaves a file with an empty list instead of deleting it.
  EXPECT_EQ(call_ok("harness_clear_permission_rules", "{}"), nullptr);
  EXPECT_EQ(read_bytes(rules_file()), "[]");
  EXPECT_EQ(call_ok("harness_load_permission_rules", "{}"), json::array());

  // An unknown action is refused before the file is touched.
  const std::string before = read_bytes(rules_file());
  auto refused = call("harness_save_permission_rule", R"({"tool":"x","pattern":"*","action":"maybe"})");
  // A refusal exits with 1 and prints its message as a JSON string on standard output.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            "\"invalid args `action` for command `harness_save_permission_rule`: unknown variant `maybe`, expected "
            "`allow` or `deny`\"\n");
  EXPECT_EQ(read_bytes(rules_file()), before);
}

// Each round damages the file in another way: a missing field, an object in place of the list,
// text after the list, an unknown action. Loading then gives an empty list, a decision asks even
// in full mode, and a save first moves the old bytes to a copy and starts a list with just the new
// rule.
TEST(PermissionRuleCommands, DamagedFileAsksAndIsSetAsideBeforeASave) {
  testing::TempHome home;
  const std::string damaged_cases[] = {
      R"([{"tool":"bash_run","pattern":"*","action":"deny"}])",  // no createdAt
      R"({"tool":"bash_run"})",
      "[] trailing",
      R"([{"tool":"x","pattern":"*","action":"block","createdAt":1}])",
  };
  // Needed up front, because the test writes the rules file before any command has run and
  // corrupt_copies lists this folder.
  fs::create_directories(app_dirs::data_dir());
  for (const auto& damaged : damaged_cases) {
    // Copies from earlier rounds would break the count of exactly one below.
    for (const auto& old : corrupt_copies()) fs::remove(old);
    { std::ofstream(rules_file(), std::ios::binary) << damaged; }
    // Loading alone cannot tell damage from having no rules, as both answer an empty list. The
    // decision that follows shows the difference.
    EXPECT_EQ(call_ok("harness_load_permission_rules", "{}"), json::array()) << damaged;
    auto decided = call_ok("harness_decide_permission", R"({"mode":"full","tool":"bash_run","args":{"command":"ls"}})");
    EXPECT_EQ(decided["action"], "ask") << damaged;
    EXPECT_EQ(decided["reason"], "rules:unreadable") << damaged;
    EXPECT_EQ(decided["detail"], "Saved permission rules could not be read; fix or remove ai-permissions.json.");

    auto saved = call_ok("harness_save_permission_rule", R"({"tool":"read_file","pattern":"*","action":"allow"})");
    ASSERT_EQ(saved.size(), 1u) << damaged;
    auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u) << damaged;
    // The copy keeps the damaged text byte for byte, so a user can still recover rules from it.
    EXPECT_EQ(read_bytes(copies[0]), damaged);
    EXPECT_EQ(call_ok("harness_load_permission_rules", "{}"), saved);
  }
  // A file holding only [] is no rules and no damage.
  call_ok("harness_clear_permission_rules", "{}");
  auto decided = call_ok("harness_decide_permission", R"({"mode":"full","tool":"bash_run","args":{"command":"ls"}})");
  EXPECT_EQ(decided["reason"], "mode:full");
}

// Each save reads the whole list, changes it and writes it back. If two threads overlapped in
// that, one would overwrite the other's rule. Eight threads with 100 patterns each make 800
// distinct pairs, so 800 rules and 800 keys mean that none was lost or doubled.
TEST(PermissionRuleCommands, ConcurrentSavesKeepEveryRule) {
  testing::TempHome home;
  host::AppContext ctx;
  const auto rows = commands();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop variable changes while threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        json args = {{"tool", "t" + std::to_string(t)}, {"pattern", std::to_string(i)}, {"action", "allow"}};
        auto r = testing::call_command_ordered(rows, "harness_save_permission_rule", args, ctx);
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto loaded = load_permission_rules(rules_file());
  ASSERT_FALSE(loaded.unreadable);
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& r : loaded.rules) keys.emplace(r.tool, r.pattern);
  EXPECT_EQ(loaded.rules.size(), 800u);
  EXPECT_EQ(keys.size(), 800u);
}

// A session that was never seen reports the defaults. The preset key appears only when the sandbox
// and approval pair belongs to a named preset: read-only with ask-unsafe has none, so the key is
// missing for session m.
TEST(SessionPermissionCommands, DefaultsAndChangesSurviveAFreshProcess) {
  testing::TempHome home;
  EXPECT_EQ(call("harness_permission_state", R"({"sessionId":"new"})").out,
            "{\"sandbox\":\"workspace-write\",\"approval\":\"ask-unsafe\",\"preset\":\"workspace-write\"}\n");
  // Each call is its own process: a change made before any turn is read back from the journal.
  EXPECT_EQ(call("harness_set_permission_preset", R"({"sessionId":"s","preset":"full-access"})").out,
            "{\"sandbox\":\"danger-full-access\",\"approval\":\"never\",\"preset\":\"full-access\"}\n");
  EXPECT_EQ(call("harness_permission_state", R"({"sessionId":"s"})").out,
            "{\"sandbox\":\"danger-full-access\",\"approval\":\"never\",\"preset\":\"full-access\"}\n");
  EXPECT_EQ(call("harness_set_sandbox_mode", R"({"sessionId":"m","mode":"read-only"})").out,
            "{\"sandbox\":\"read-only\",\"approval\":\"ask-unsafe\"}\n");
  EXPECT_EQ(call("harness_permission_state", R"({"sessionId":"m"})").out,
            "{\"sandbox\":\"read-only\",\"approval\":\"ask-unsafe\"}\n");
  // Mode names are matched with exact case, so the upper-case spelling is refused.
  auto refused = call("harness_set_sandbox_mode", R"({"sessionId":"m","mode":"READ-ONLY"})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "\"Unknown sandbox mode `READ-ONLY`\"\n");
}

// Changes settings step by step in one process and compares each answer with its expected text.
// Each sequence has its own session id, so none starts from another's settings.
TEST(SessionPermissionCommands, SequencesOfChanges) {
  testing::TempHome home;
  host::AppContext ctx;
  auto state = std::make_shared<HarnessState>();
  // The commands find their state through the context. The test keeps its own pointer to read the
  // journal at the end.
  ASSERT_TRUE(ctx.states.manage(state));
  const auto rows = commands();
  struct Step {
    const char* command;
    const char* key;
    const char* value;
    const char* answer;  // the state, or the error
  };
  // The preset is worked out again from the pair after each change. ask-everything followed by the
  // policy never becomes full-access, because the sandbox stays danger-full-access. read-only
  // followed by workspace-write has no preset until the policy becomes ask-unsafe. In the last
  // sequence each step is refused, so the session keeps its defaults.
  const std::vector<std::vector<Step>> sequences = {
      {{"harness_set_approval_policy", "policy", "never", R"({"sandbox":"workspace-write","approval":"never"})"},
       {"harness_set_sandbox_mode", "mode", "workspace-write", R"({"sandbox":"workspace-write","approval":"never"})"}},
      {{"harness_set_permission_preset", "preset", "ask-everything",
        R"({"sandbox":"danger-full-access","approval":"ask","preset":"ask-everything"})"},
       {"harness_set_approval_policy", "policy", "never",
        R"({"sandbox":"danger-full-access","approval":"never","preset":"full-access"})"}},
      {{"harness_set_permission_preset", "preset", "read-only",
        R"({"sandbox":"read-only","approval":"ask","preset":"read-only"})"},
       {"harness_set_sandbox_mode", "mode", "workspace-write", R"({"sandbox":"workspace-write","approval":"ask"})"},
       {"harness_set_approval_policy", "policy", "ask-unsafe",
        R"({"sandbox":"workspace-write","approval":"ask-unsafe","preset":"workspace-write"})"}},
      {{"harness_set_permission_preset", "preset", "Full-Access", R"("Unknown permission preset `Full-Access`")"},
       {"harness_set_approval_policy", "policy", "sometimes", R"("Unknown approval policy `sometimes`")"},
       {"harness_set_sandbox_mode", "mode", "READ-ONLY", R"("Unknown sandbox mode `READ-ONLY`")"}},
  };
  int n = 0;
  for (const auto& sequence : sequences) {
    const std::string session = "seq-" + std::to_string(n++);
    for (const auto& step : sequence) {
      auto r = testing::call_command_ordered(rows, step.command, {{"sessionId", session}, {step.key, step.value}}, ctx);
      // An error is wrapped as a JSON string, so one column can hold either a state or a message.
      // The ordered JSON keeps the keys in the order the expected text has.
      EXPECT_EQ(r ? r->dump() : ordered_json(r.error()).dump(), step.answer) << session << " " << step.command;
    }
    // A fresh cache replays the journal to the same state.
    auto live = testing::call_command_ordered(rows, "harness_permission_state", {{"sessionId", session}}, ctx);
    // Shares nothing in memory with the live state. It sees only the journal folder, so equal
    // results mean that each accepted step was written down.
    HarnessState fresh;
    init_journal_dir(*fresh.journal);
    ASSERT_TRUE(live);
    EXPECT_EQ(to_json(session_permission_modes(*fresh.permission_states, *fresh.journal, session)), *live) << session;
  }
  // Setting the current value again is journaled again.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(testing::call_command_ordered(rows, "harness_set_sandbox_mode",
                                              {{"sessionId", "again"}, {"mode", "read-only"}}, ctx));
  EXPECT_EQ(read_session_journal(*state->journal, "again", 0).size(), 2u);
}

// The 600 text events push the permission changes far from the end of the journal, where a replay
// of recent events alone would miss them. The read-only preset sets approval to ask, and the later
// sandbox change keeps that, so the pair amounts to ask-everything.
TEST(SessionPermissions, ReplayReachesEventsFarBackAndTurnsRepeatNothing) {
  testing::TempHome home;
  HarnessState state;
  init_journal_dir(*state.journal);
  set_session_permission_preset(*state.permission_states, *state.journal, "old", PermissionPreset::ReadOnly);
  set_session_sandbox_mode(*state.permission_states, *state.journal, "old", SandboxMode::DangerFullAccess);
  for (int i = 0; i < 600; ++i) journal_append(*state.journal, "old", json{{"type", "text-delta"}, {"n", i}});
  // Malformed permission events are skipped.
  journal_append(*state.journal, "old", json{{"type", "sandbox/mode"}, {"mode", 3}});
  // The policy is in the wrong case, the mode above is a number and the preset below has no value.
  // Accepting any of them would change the expected state.
  journal_append(*state.journal, "old", json{{"type", "approval/policy"}, {"policy", "NEVER"}});
  journal_append(*state.journal, "old", json{{"type", "permission/preset"}});
  const SessionPermissionState expected{SandboxMode::DangerFullAccess, ApprovalPolicy::Ask,
                                        PermissionPreset::AskEverything};
  HarnessState restarted;
  init_journal_dir(*restarted.journal);
  EXPECT_EQ(session_permission_modes(*restarted.permission_states, *restarted.journal, "old"), expected);

  // A turn repeating the settings journals nothing; a changed one journals only what changed.
  const auto count = [&] { return read_session_journal(*restarted.journal, "turns", 0).size(); };
  auto& cache = *restarted.permission_states;
  auto& journal = *restarted.journal;
  // A session without events already has these settings as its defaults, so the turn adds no
  // event.
  EXPECT_EQ(
      apply_turn_permission_state(cache, journal, "turns", SandboxMode::WorkspaceWrite, PermissionMode::ApproveSafe),
      (SessionPermissionState{}));
  EXPECT_EQ(count(), 0u);
  auto changed =
      apply_turn_permission_state(cache, journal, "turns", SandboxMode::WorkspaceWrite, PermissionMode::Full);
  // Full mode maps to the policy never. The sandbox is unchanged, so one event is written, and the
  // new pair has no named preset.
  EXPECT_EQ(changed, (SessionPermissionState{SandboxMode::WorkspaceWrite, ApprovalPolicy::Never, std::nullopt}));
  EXPECT_EQ(count(), 1u);
  // Without a sandbox value the turn keeps the current one. Together with the same mode, nothing
  // changes.
  EXPECT_EQ(apply_turn_permission_state(cache, journal, "turns", std::nullopt, PermissionMode::Full), changed);
  EXPECT_EQ(count(), 1u);
}

// A slash cannot stay in a file name, so a/b and a_b would both end up as a_b. An id that had to
// be altered gets a further suffix and an unaltered one keeps its plain name, so stopping one
// session does not stop the other.
TEST(SessionPermissions, StopMarkersNeverShareAFile) {
  testing::TempHome home;
  HarnessState state;
  // Without a journal folder there is no place for a marker, so no path comes back.
  EXPECT_FALSE(session_stop_marker_path(*state.journal, "a/b"));
  init_journal_dir(*state.journal);
  auto slash = session_stop_marker_path(*state.journal, "a/b");
  auto underscore = session_stop_marker_path(*state.journal, "a_b");
  ASSERT_TRUE(slash && underscore);
  EXPECT_NE(*slash, *underscore);
  // The slash in the id must not lead into a subfolder.
  EXPECT_EQ(slash->parent_path(), harness_journal_dir());
  EXPECT_EQ(underscore->filename(), "a_b.stop");
  EXPECT_TRUE(slash->filename().string().starts_with("a_b-"));
}

}  // namespace
}  // namespace torvanel::harness
