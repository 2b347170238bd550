// Role profiles, the file-policy line, small talk and the assembled system prompt, with
// fixture section sources that answer marked texts and real SKILL.md files on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "modules/fs/skills.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/system_prompt.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using testing::TempDir;
using testing::TempHome;

// Builds a message from its role and text alone. The three nullopt values and the empty braces
// leave the remaining fields unset, since these tests vary just the role and the content.
ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), std::nullopt, std::nullopt, std::nullopt, {}};
}

// Cuts the prompt at each blank line so that a mismatch shows up as a list of parts. An empty
// prompt gives one empty part, and a separator at the very end gives an extra empty part, so stray
// separators don't go unnoticed. A section that holds a blank line itself comes back as several
// parts.
std::vector<std::string> split_parts(const std::string& prompt) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = prompt.find("\n\n", start);
    // On the last round `at` is npos, so the count is huge and substr clamps it to the end of the
    // string. That is why the push can stand before the npos check.
    parts.push_back(prompt.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 2;
  }
}

// Case is ignored but blanks are not: "EXECUTOR" finds the executor, while " executor" with its
// leading blank matches no role and gets the fallback. The step base tells the fallback (16) from
// the listed explorer (12), as both report the persona "explorer". No role at all means "torv",
// whereas an empty string counts as an unknown role.
TEST(RoleProfile, Table) {
  struct Case {
    std::optional<std::string> role;
    std::string_view persona;
    std::uint64_t step_base;
    bool read_only;
  };
  const Case cases[] = {
      {std::nullopt, "torv", 40, false},   {"torv", "torv", 40, false},        {"EXECUTOR", "executor", 20, false},
      {" executor", "explorer", 16, true}, {"explorer", "explorer", 12, true}, {"Auditor", "auditor", 12, true},
      {"reviewer", "reviewer", 12, true},  {"planner", "planner", 10, true},   {"researcher", "researcher", 10, true},
      {"", "explorer", 16, true},          {"wizard", "explorer", 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role.value_or("<none>"));
    const RoleProfile p = role_profile(c.role);
    EXPECT_EQ(p.persona, c.persona);
    EXPECT_EQ(p.step_base, c.step_base);
    // Unknown roles must come out read-only, so a misspelt role name never gains write access.
    EXPECT_EQ(p.read_only, c.read_only);
  }
  // The listed explorer and the fallback share a persona but not a prompt.
  EXPECT_EQ(role_profile(std::string("wizard")).prompt,
            "Unknown subagent role fell back to read-only explorer. Inspect files and report findings without "
            "mutating the workspace.");
  // Just the opening sentence is compared here, enough to tell this prompt from the fallback text
  // above.
  EXPECT_TRUE(role_profile(std::string("explorer")).prompt.starts_with("Fast read-only codebase explorer."));
  EXPECT_EQ(role_profile(std::string("planner")).prompt,
            "Technical architecture planner. Inspect existing patterns, constraints, and types; produce a "
            "step-by-step implementation blueprint naming concrete files and verification commands.");
}

TEST(RoleProfile, RootPromptShape) {
  // The view outlives the temporary profile it is read from, so the prompt text must live longer
  // than the RoleProfile that hands it out.
  const std::string_view prompt = role_profile(std::nullopt).prompt;
  const auto lines = split_lines(prompt);
  // An ASSERT rather than an EXPECT, because the checks below index up to lines[15] and would read
  // past the end of a shorter list.
  ASSERT_EQ(lines.size(), 16u);  // identity, blank, heading, 13 bullets
  EXPECT_EQ(lines[0],
            "You are Torv (Torvanel), an autonomous senior software engineer running natively inside Torvanel "
            "Desktop.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Core engineering rules:");
  // Bullets start at index 3, so lines[3] is the first and lines[15] the thirteenth. Inserting a
  // bullet shifts the indexes of those after it and changes the count above.
  for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("- ")) << lines[i];
  EXPECT_EQ(lines[3], "- Investigate before editing: read files and trace callers before changing code.");
  EXPECT_EQ(lines[7],
            "- Never stop mid-task with 'Next I will...' or ask permission for straightforward follow-up checks — "
            "execute verification directly.");
  EXPECT_TRUE(lines[9].starts_with("- Diagnose before blaming your tools"));
  EXPECT_TRUE(lines[10].starts_with("- Showing a local app is one step, not a probe sequence"));
  EXPECT_EQ(lines[11],
            "- The sidepane already shows the page to the person. One navigate per verification, and no screenshot "
            "of a page the pane is displaying unless the person asked for an image.");
  EXPECT_TRUE(lines[12].starts_with("- IDE Sidepane & Browser"));
  EXPECT_TRUE(lines[13].starts_with("- Response formatting"));
  EXPECT_TRUE(lines[14].starts_with("- Direct copyable deliverables"));
  EXPECT_EQ(lines[15],
            "- Session naming: after 2+ user turns when there is enough context about the session's actual work, call "
            "update_session_title with a concise 3-6 word title if the current title is still generic or only "
            "reflects the initial prompt.");
}

// The line is made in two steps: effective_file_policy settles the mode from the profile, the
// sandbox setting and the root, then file_policy_line words it. The table runs both together, so
// each expected text covers the decision as well as the wording.
TEST(FilePolicy, LineTable) {
  const std::string read_only_line =
      "Current Torvanel file policy: read-only. Operations cannot modify files in this standing mode unless "
      "escalated or switched.";
  const std::string danger_line =
      "Current Torvanel file policy: danger-full-access. Workspace boundary checks are relaxed, though secret-path "
      "and destructive-command guards still apply.";
  struct Case {
    std::optional<std::string> role;
    SandboxMode sandbox;
    std::optional<std::string> root;
    std::vector<std::string> extra_roots;
    std::string expected;
  };
  // A read-only role wins over any sandbox mode: the planner stays read-only even under
  // DangerFullAccess. Without a root, WorkspaceWrite drops to read-only, and extra roots such as
  // "/x" don't bring it back. DangerFullAccess needs no root and ignores the extra ones in its
  // text. In the last row the extra roots are printed quoted and escaped, so a\b becomes "a\\b"
  // and c"d becomes "c\"d", while the main root C:\w is printed as it is.
  const std::vector<Case> cases = {
      {"planner", SandboxMode::DangerFullAccess, "/w", {}, read_only_line},
      {"reviewer", SandboxMode::WorkspaceWrite, "/w", {"/x"}, read_only_line},
      {std::nullopt, SandboxMode::ReadOnly, "/w", {}, read_only_line},
      {std::nullopt, SandboxMode::WorkspaceWrite, std::nullopt, {}, read_only_line},
      {std::nullopt, SandboxMode::WorkspaceWrite, std::nullopt, {"/x"}, read_only_line},
      {std::nullopt, SandboxMode::DangerFullAccess, std::nullopt, {}, danger_line},
      {"executor", SandboxMode::DangerFullAccess, "/w", {"/x"}, danger_line},
      {std::nullopt,
       SandboxMode::WorkspaceWrite,
       "/home/u/proj",
       {},
       "Current Torvanel file policy: workspace-write. File edits are confined to workspace /home/u/proj and blocked "
       "from protected system/secret paths."},
      {"executor",
       SandboxMode::WorkspaceWrite,
       "C:\\w",
       {"a\\b", "c\"d"},
       "Current Torvanel file policy: workspace-write under C:\\w (extra writable roots: [\"a\\\\b\", \"c\\\"d\"])."},
  };
  for (const auto& c : cases) {
    // The extras appear as a count, which is enough to tell the rows apart in a failure message.
    SCOPED_TRACE(fmt::format("role {} sandbox {} root {} extras {}", c.role.value_or("-"), wire_name(c.sandbox),
                             c.root.value_or("-"), c.extra_roots.size()));
    const RoleProfile p = role_profile(c.role);
    EXPECT_EQ(file_policy_line(effective_file_policy(p, c.sandbox, c.root), c.root, c.extra_roots), c.expected);
  }
  // The stand-in for an unknown root shows in the workspace-write lines themselves.
  EXPECT_EQ(file_policy_line(SandboxMode::WorkspaceWrite, std::nullopt, std::vector<std::string>{"/x"}),
            "Current Torvanel file policy: workspace-write under <active-workspace> (extra writable roots: "
            "[\"/x\"]).");
}

// The whole message has to be a known phrase once case, outer blanks and trailing marks such as
// "!", "?" and "," are set aside. "hello world" fails because of its second word, and "ok/", "hi_"
// and "#ping" fail because of their extra character. Empty and blank texts are not small talk.
TEST(SmallTalk, Table) {
  struct Case {
    std::string text;
    bool small_talk;
  };
  const std::vector<Case> cases = {
      {"Thanks!!", true},
      {"hey?", true},
      {"what's up", true},
      {"  HOW ARE YOU?!, ", true},
      {"thank you", true},
      {"k", true},
      {"thanks.", false},  // the full stop is one of the excluded characters
      {"hello world", false},
      {"thanks" + std::string(22, '!'), true},   // 28 bytes
      {"thanks" + std::string(23, '!'), false},  // 29 bytes
      {"ok/", false},
      {"hi_", false},
      {"#ping", false},
      {"", false},
      {"   ", false},
      {"please fix the build", false},
  };
  // quote_debug puts the text in the failure message, which matters for rows that differ merely in
  // blanks or in the number of exclamation marks.
  for (const auto& c : cases) EXPECT_EQ(is_small_talk(c.text), c.small_talk) << quote_debug(c.text);
  // The 28-byte limit counts bytes after trimming: 24 blanks around a word still count as short.
  EXPECT_TRUE(is_small_talk(std::string(12, ' ') + "hola" + std::string(12, ' ')));
}

TEST(CollaborationBlocks, ExactTexts) {
  // Neither expected block contains a blank line. Other tests here rely on that when they compare
  // split parts, because each block then stays one part.
  const std::string root_block =
      "## Multi-Agent Orchestration\nYou are the root agent (\"root\").\n- Use `subagent` for fresh continuable "
      "specialists (optionally named, `wait=false` for parallel async execution), `subagent_fork` to branch a child "
      "seeded with your completed conversation history, or `delegate_task` for direct synchronous delegation.\n- "
      "Use `list_agents`, `send_message`, `wait_agent`, and `interrupt_agent` to coordinate live agents and wake "
      "idle continuable subagents.";
  const std::string board_block =
      "## Shared Team Task Board\nAgent Teams is enabled for this session. All teammates share the same "
      "workspace.\n- Split write work with disjoint `write_scopes` (advisory workspace-relative prefixes) and "
      "encode ordering with `blocked_by`.\n- Workflow: `team_task_list` -> `team_task_get` -> `team_task_update` "
      "(`claim` with `expected_revision`) -> execute -> `complete`.\n- Task readiness never starts an idle agent "
      "automatically: use `send_message` to nudge teammates, and `wait_agent` to await completion before answering "
      "the user.";
  // These lengths pin the expected literals themselves, in bytes. Rewording a block means updating
  // its number too, and a mismatch stops the test before any section is compared.
  ASSERT_EQ(root_block.size(), 448u);
  ASSERT_EQ(board_block.size(), 525u);
  // Both names come from the arguments: "scout" is the agent and "lead" the delegator, who is
  // named twice. The tree's "root" is not passed in, so it is fixed text of the section.
  const std::string subagent_block =
      "## Subagent Collaboration Context\nYou are subagent \"scout\" delegated by \"lead\". The root agent of your "
      "collaboration tree is \"root\".\nUse `list_agents` to inspect teammates, `send_message` to report or "
      "coordinate with \"lead\" or peers without ending your turn, and `wait_agent` when waiting for replies.";

  // Having no delegator selects the root block, and having one selects the subagent block. The
  // team flag is independent of that choice and appends the board block after a blank line.
  EXPECT_EQ(collaboration_section("root", std::nullopt, false, std::nullopt), root_block);
  EXPECT_EQ(collaboration_section("root", std::nullopt, true, std::nullopt), root_block + "\n\n" + board_block);
  EXPECT_EQ(collaboration_section("scout", std::string("lead"), false, std::nullopt), subagent_block);
  // A custom prompt of blanks counts as none, so no empty paragraph appears in front of the
  // subagent block.
  EXPECT_EQ(collaboration_section("scout", std::string("lead"), true, std::string(" \n\t")),
            subagent_block + "\n\n" + board_block);
  // A real custom prompt goes first, unchanged (its blanks kept; the assembly trims the whole).
  EXPECT_EQ(collaboration_section("root", std::nullopt, false, std::string(" Be brief. ")),
            " Be brief. \n\n" + root_block);
}

// ---- The assembly ----------------------------------------------------------------------------

struct SourceCalls {
  // Entries are kept in call order, so comparing the whole vector checks which sources were asked,
  // with what arguments and in what sequence.
  std::vector<std::string> log;
};

// Every source answers a marked text and records what it was asked.
ContextSectionSources marked_sources(SourceCalls& calls) {
  // The lambdas hold a reference to `calls`, so the SourceCalls object must outlive the returned
  // sources. The tests declare it as a local before the assembly call.
  ContextSectionSources s;
  // Two files are returned so that the tests can see how they are joined: one section heading,
  // then a "### File:" block for each, separated by a blank line.
  s.project_instructions = [&calls](ContextCache&, std::string_view root) {
    calls.log.push_back(fmt::format("instructions {}", root));
    return std::vector<ProjectInstructionFile>{{"AGENTS.md", "INSTR-1"}, {".torvanel/rules.md", "INSTR-2"}};
  };
  s.workspace_snapshot = [&calls](ContextCache&, const std::shared_ptr<RepoIndexCache>&, std::string_view root) {
    calls.log.push_back(fmt::format("snapshot {}", root));
    return std::string("SNAPSHOT");
  };
  // This answer brings its own heading, and the assembly passes it through unchanged. The snapshot
  // answer is bare text, and the assembly puts the heading in front of it.
  s.prompt_matches = [&calls](std::string_view root, std::string_view prompt) {
    calls.log.push_back(fmt::format("matches {} {}", root, prompt));
    return std::string("### Prompt matches\nMATCHES");
  };
  // A missing budget or limit would be logged as 0, so the 2000 and 6 expected by the tests prove
  // that the assembly passes both values.
  s.remembered_context = [&calls](MemoryStore&, std::string_view query, const std::optional<std::string>& root,
                                  std::optional<std::size_t> budget, std::optional<std::size_t> limit) {
    calls.log.push_back(
        fmt::format("memory {} {} {} {}", query, root.value_or("<none>"), budget.value_or(0), limit.value_or(0)));
    return std::string("## Remembered Context\nMEMORY");
  };
  return s;
}

// The optional line carries its own newline, so a skill that is not disabled gets no blank line
// inside its front matter. Name and description go in unquoted and should stay plain text.
std::string skill_file(const std::string& name, const std::string& description, bool disabled) {
  return fmt::format("---\nname: {}\ndescription: {}\n{}---\nBody of {}.\n", name, description,
                     disabled ? "disable-model-invocation: true\n" : "", name);
}

// Each test gets a new fixture, hence empty folders and a fresh state. Members are built in
// declaration order, so the temporary home and workspace exist before the state, and the state is
// destroyed before they are.
class SystemPromptAssembly : public ::testing::Test {
 protected:
  // The input holds a span, not a copy, so the conversation vector must stay alive until the
  // assembly is done. Passing false for `with_root` leaves the root unset, which also turns the
  // requested WorkspaceWrite into a read-only policy line.
  SystemPromptInput input(std::span<const ChatMessage> conversation, bool with_root = true) const {
    SystemPromptInput in{.profile = role_profile(std::nullopt)};
    if (with_root) in.workspace_root = workspace.path().string();
    in.sandbox_mode = SandboxMode::WorkspaceWrite;
    in.agent_name = "root";
    in.conversation = conversation;
    return in;
  }
  std::string root() const { return workspace.path().string(); }

  TempHome home;
  TempDir workspace;
  HarnessState state;
};

TEST_F(SystemPromptAssembly, EightPartsInOrder) {
  // Skills have no source to replace in the fixture; they are found on disk, so a real file is
  // needed for that section to appear.
  workspace.write(".agents/skills/deploy/SKILL.md", skill_file("deploy", "Ship it", false));
  const std::vector<ChatMessage> conversation = {msg("user", "fix the parser")};
  SourceCalls calls;
  const std::string prompt = assemble_system_prompt(input(conversation), state, marked_sources(calls));

  const auto parts = split_parts(prompt);
  const std::string profile_prompt(role_profile(std::nullopt).prompt);
  const auto profile_parts = split_parts(profile_prompt);  // the root prompt holds one blank line itself
  // Eight sections turn into ten split parts: the root prompt and the project instructions each
  // hold one blank line and count double. Splitting the profile prompt the same way keeps this
  // list right if its blank lines change.
  std::vector<std::string> expected = profile_parts;
  for (std::string p :
       {fmt::format("Current Torvanel file policy: workspace-write. File edits are confined to workspace {} and "
                    "blocked from protected system/secret paths.",
                    root()),
        collaboration_section("root", std::nullopt, false, std::nullopt),
        std::string("## Project Instructions & Guidelines\n### File: AGENTS.md\nINSTR-1"),
        std::string("### File: .torvanel/rules.md\nINSTR-2"),
        std::string("## Workspace Snapshot\nThis is the workspace you are already in. Ground the reply in it — say "
                    "what the project is and what is in flight — before asking the user to describe their "
                    "work.\nSNAPSHOT"),
        std::string("### Prompt matches\nMATCHES"),
        std::string("## Available Skills (call `load_skill` before using)\n- `deploy`: Ship it"),
        std::string("## Remembered Context\nMEMORY")})
    expected.push_back(std::move(p));
  // Comparing the full list also catches an extra, missing or empty part, not just a wrong order.
  EXPECT_EQ(parts, expected);
  // The sources are asked in the order of their sections. The skills leave no entry, although
  // their section stands between the matches and the memory. The latest user text serves both as
  // the prompt to match and as the memory query.
  EXPECT_EQ(calls.log,
            (std::vector<std::string>{fmt::format("instructions {}", root()), fmt::format("snapshot {}", root()),
                                      fmt::format("matches {} fix the parser", root()),
                                      fmt::format("memory fix the parser {} 2000 6", root())}));
}

TEST_F(SystemPromptAssembly, WithoutRootKeepsSkillsAndMemoryOnly) {
  const auto home_skill = home.home() / ".claude/skills/notes/SKILL.md";
  // The folders must exist first, as ofstream does not create them. The stream below is a
  // temporary, so the file is flushed and closed before the prompt is assembled.
  std::filesystem::create_directories(home_skill.parent_path());
  { std::ofstream(home_skill) << skill_file("notes", "Take notes", false); }
  const std::vector<ChatMessage> conversation = {msg("user", "fix the parser")};
  SourceCalls calls;
  const std::string prompt = assemble_system_prompt(input(conversation, false), state, marked_sources(calls));
  const auto parts = split_parts(prompt);
  // Guards the iterator arithmetic below, since end() - 4 is invalid on a shorter list. The parts
  // of the role prompt come before these four and are left out of the comparison.
  ASSERT_GE(parts.size(), 4u);
  const std::vector<std::string> tail(parts.end() - 4, parts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Current Torvanel file policy: read-only. Operations cannot modify files in this standing mode "
                      "unless escalated or switched.",
                      collaboration_section("root", std::nullopt, false, std::nullopt),
                      "## Available Skills (call `load_skill` before using)\n- `notes`: Take notes",
                      "## Remembered Context\nMEMORY"}));
  // One entry means the other three sources are not even asked when there is no root. Memory still
  // is, with the root passed as absent.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"memory fix the parser <none> 2000 6"}));
}

// The two conditions are independent. The snapshot depends on how far the conversation has gone:
// one user turn gets it, even when a reply follows, and a second user turn does not. The matches
// depend on the last user message alone, so "hey?" suppresses them although an earlier turn was a
// real prompt, and a first "Thanks!!" still gets the snapshot.
TEST_F(SystemPromptAssembly, SnapshotOnlyForNewConversationsAndMatchesOnlyForRealPrompts) {
  struct Case {
    std::vector<ChatMessage> conversation;
    bool snapshot;
    bool matches;
  };
  const std::vector<Case> cases = {
      {{msg("user", "explain main.cpp")}, true, true},
      {{msg("user", "a"), msg("assistant", "b")}, true, true},
      {{msg("user", "a"), msg("assistant", "b"), msg("user", "explain main.cpp")}, false, true},
      {{msg("user", "Thanks!!")}, true, false},
      {{msg("user", "explain main.cpp"), msg("assistant", "done"), msg("user", "hey?")}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(last_user_message(c.conversation)) + " / " + std::to_string(c.conversation.size()));
    // The call log is new for each case, while the harness state is shared by all of them, so a
    // result must not depend on what an earlier case left in it.
    SourceCalls calls;
    const std::string prompt = assemble_system_prompt(input(c.conversation), state, marked_sources(calls));
    EXPECT_EQ(prompt.find("## Workspace Snapshot\n") != std::string::npos, c.snapshot);
    EXPECT_EQ(prompt.find("### Prompt matches\nMATCHES") != std::string::npos, c.matches);
    // Instructions and memory are expected in every case, small talk and later turns included.
    EXPECT_NE(prompt.find("INSTR-1"), std::string::npos);
    EXPECT_NE(prompt.find("MEMORY"), std::string::npos);
  }
}

TEST_F(SystemPromptAssembly, CustomPromptAndCollaboration) {
  const std::vector<ChatMessage> conversation = {msg("user", "go")};
  // With no sources set and no skill files on disk, the prompt ends after the collaboration
  // section, so the whole string can be compared.
  const ContextSectionSources none;
  // One input is changed step by step below, and each change stays in force until it is undone.
  // New steps must reset what they don't want to inherit.
  SystemPromptInput in = input(conversation);
  const std::string policy = file_policy_line(SandboxMode::WorkspaceWrite, in.workspace_root, {});
  // Holds for the first two checks only; the third changes the profile and therefore both the
  // prompt and the policy line.
  const std::string base = std::string(in.profile.prompt) + "\n\n" + policy + "\n\n";

  in.custom_system_prompt = " \t\n ";
  EXPECT_EQ(assemble_system_prompt(in, state, none),
            base + collaboration_section("root", std::nullopt, false, std::nullopt));

  // A real one sits between the policy line and the blocks; the section is trimmed as a whole.
  in.custom_system_prompt = "\n  Answer in French.";
  // Turning the team flag on in the same step shows the full order: custom prompt, root block,
  // board block.
  in.team_enabled = true;
  EXPECT_EQ(assemble_system_prompt(in, state, none),
            base + "Answer in French.\n\n" + collaboration_section("root", std::nullopt, true, std::nullopt));

  // A delegated run of a read-only role: its own prompt, the read-only line, the subagent block.
  in.profile = role_profile(std::string("reviewer"));
  // The sandbox mode is still WorkspaceWrite here. The read-only line expected below comes from
  // the reviewer profile alone.
  in.agent_name = "checker";
  in.delegated_by = "root";
  // Without this reset the French instruction from the previous step would stand before the
  // subagent block.
  in.custom_system_prompt.reset();
  in.team_enabled = false;
  EXPECT_EQ(assemble_system_prompt(in, state, none),
            std::string(in.profile.prompt) + "\n\n" + file_policy_line(SandboxMode::ReadOnly, in.workspace_root, {}) +
                "\n\n" + collaboration_section("checker", std::string("root"), false, std::nullopt));
}

TEST_F(SystemPromptAssembly, TwentySkillsOfTheEnabledOnesInDiscoveryOrder) {
  // 25 skills spread over two workspace folders and the home, 3 of them hidden from the model.
  for (int i = 0; i < 25; ++i) {
    // The two-digit form keeps any name from being part of another. Unpadded, a search for
    // "skill-1" would also hit "skill-10" and spoil the check on hidden names at the end.
    const std::string id = fmt::format("skill-{:02}", i);
    const bool disabled = i == 1 || i == 7 || i == 20;
    // Numbers 00 to 09 go to .agents/skills, 10 to 17 to skills and 18 to 24 to .torvanel/skills,
    // so the limit of twenty falls across several folders.
    const std::string folder = i < 10 ? ".agents/skills" : i < 18 ? "skills" : ".torvanel/skills";
    workspace.write(folder + "/" + id + "/SKILL.md", skill_file(id, "Does " + id, disabled));
  }
  std::vector<std::string> expected_lines;
  // The expected order is taken from discover_skills itself, so this test ties the prompt to the
  // discovery order without fixing what that order is.
  for (const auto& s : fs::discover_skills(root())) {
    // Hidden skills are skipped before counting and use up none of the twenty places. Of the 25,
    // 22 remain, so two enabled ones are cut off by the limit.
    if (s.disable_model_invocation) continue;
    if (expected_lines.size() < 20) expected_lines.push_back(fmt::format("- `{}`: {}", s.name, s.description));
  }
  // Makes sure the files were really found and the limit was reached; with fewer lines the
  // comparison below would say nothing about it.
  ASSERT_EQ(expected_lines.size(), 20u);

  const std::vector<ChatMessage> conversation = {msg("user", "go")};
  const std::string prompt = assemble_system_prompt(input(conversation), state, ContextSectionSources{});
  const auto parts = split_parts(prompt);
  std::string expected = "## Available Skills (call `load_skill` before using)";
  for (const auto& line : expected_lines) expected += "\n" + line;
  // The skills are the last part because no memory source is set, and their list has no blank line
  // that would split it.
  EXPECT_EQ(parts.back(), expected);
  for (const char* hidden : {"skill-01", "skill-07", "skill-20"}) EXPECT_EQ(prompt.find(hidden), std::string::npos);
}

// A source that is set but has nothing to say must leave no trace, so its heading has to go along
// with the text. Otherwise a bare "## Workspace Snapshot" or "## Project Instructions &
// Guidelines" would show up in the first prompt and not in the second.
TEST_F(SystemPromptAssembly, AbsentSourceEqualsEmptyAnswer) {
  const std::vector<ChatMessage> conversation = {msg("user", "explain the build")};
  ContextSectionSources empty;
  empty.project_instructions = [](ContextCache&, std::string_view) { return std::vector<ProjectInstructionFile>{}; };
  empty.workspace_snapshot = [](ContextCache&, const std::shared_ptr<RepoIndexCache>&, std::string_view) {
    return std::string();
  };
  empty.prompt_matches = [](std::string_view, std::string_view) { return std::string(); };
  empty.remembered_context = [](MemoryStore&, std::string_view, const std::optional<std::string>&,
                                std::optional<std::size_t>, std::optional<std::size_t>) { return std::string(); };
  const std::string with_empty = assemble_system_prompt(input(conversation), state, empty);
  EXPECT_EQ(with_empty, assemble_system_prompt(input(conversation), state, ContextSectionSources{}));
  // Nothing but the role prompt, the policy line and the root block.
  EXPECT_EQ(with_empty, std::string(role_profile(std::nullopt).prompt) + "\n\n" +
                            file_policy_line(SandboxMode::WorkspaceWrite, root(), {}) + "\n\n" +
                            collaboration_section("root", std::nullopt, false, std::nullopt));
}

}  // namespace
}  // namespace torvanel::harness
