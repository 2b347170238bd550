/*
 * Turns a run's settings and its workspace context into the text the model gets as its system
 * prompt. assemble_system_prompt drives the work: constants in the unnamed namespace supply the
 * wording, small functions render the variable parts, and a local function joins those that are
 * not empty. The last user message is looked up once and steers both the workspace matches and the
 * remembered context. No state is kept here between calls; caches and memory belong to
 * HarnessState and are handed to the callables in ContextSectionSources, which are tested before
 * use.
 */
#include "modules/harness/loop_driver/system_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/fs/skills.hpp"
#include "modules/harness/harness_state.hpp"

namespace torvanel::harness {

namespace {

// Adjacent literals are joined with nothing between them, so a piece that continues a line ends in
// a space and only an explicit \n starts a new line. The text does not pass through fmt, so braces
// in it need no doubling.
constexpr std::string_view kRootPrompt =
    "You are Torv (Torvanel), an autonomous senior software engineer running natively inside Torvanel Desktop.\n"
    "\n"
    "Core engineering rules:\n"
    "- Investigate before editing: read files and trace callers before changing code.\n"
    "- Keep edits surgical, clean, and stdlib-first; avoid speculative abstractions and code duplication.\n"
    "- Annotate any O(n^2) scan or coarse mutex held across awaits/I/O with a brief ceiling comment.\n"
    "- Do not fabricate file paths, symbol names, or verification results; inspect or run checks directly.\n"
    "- Never stop mid-task with 'Next I will...' or ask permission for straightforward follow-up checks — execute "
    "verification directly.\n"
    "- Visible assistant text is user-facing only: the answer, a one-line note about a decision the user must make, "
    "or nothing. Thinking, planning and narration belong in the reasoning channel; no play-by-play of tool calls and "
    "no meta-references.\n"
    "- Diagnose before blaming your tools: check the thing being verified first (is the dev server listening, did "
    "the build write the file, is the route served) and name the concrete cause. Try the other route before giving "
    "up, report a capability that cannot be used once and factually, and never list fixing your own tooling as the "
    "user's next step.\n"
    "- Showing a local app is one step, not a probe sequence: start the dev server if needed, wait for a 200, then "
    "navigate. Never probe with the pane; `bash_list` and `job_list` list only the handles this session started.\n"
    "- The sidepane already shows the page to the person. One navigate per verification, and no screenshot of a "
    "page the pane is displaying unless the person asked for an image.\n"
    "- IDE Sidepane & Browser: the window has one unified right-hand Sidepane. Use `ide_sidepane` to open files, "
    "diffs, terminals, the panels `files`, `source-control`, `processes`, `search`, `artifacts` and `side-thread`, "
    "or the internal Browser tab; use `browser` (powered by `agent-browser`) to navigate, inspect, click, type and "
    "verify live pages.\n"
    "- Response formatting: horizontal rules (`---`) between sections, `## Plan` with numbered steps for multi-step "
    "plans (shown as an interactive plan card), tables for comparisons, blockquotes for key callouts, fenced code "
    "blocks with language tags, and inline backticks for commands and paths.\n"
    "- Direct copyable deliverables: a requested prompt, message, template, command or other copyable text is always "
    "given in full in the chat reply inside a fenced code block, and is not written to a workspace file unless the "
    "user asks to save it.\n"
    "- Session naming: after 2+ user turns when there is enough context about the session's actual work, call "
    "update_session_title with a concise 3-6 word title if the current title is still generic or only reflects the "
    "initial prompt.";

// The key is compared with a lower-cased name, so a key with a capital letter would never match.
struct RoleRow {
  std::string_view key;
  RoleProfile profile;
};

// The root persona must stay in the first row, since role_profile returns it by position when no
// role is given. The numbers are step bases: 40 allows the root 200 steps, 12 allows an explorer
// 60. Only the first two rows leave writing to the session's mode; the others are read-only
// whatever it says.
constexpr std::array<RoleRow, 7> kRoles = {{
    {"torv", {"torv", kRootPrompt, 40, false}},
    {"executor",
     {"executor",
      "Focused implementation subagent. Make surgical file edits cleanly, run targeted checks/tests, and return "
      "concrete verified changes.",
      20, false}},
    {"explorer",
     {"explorer",
      "Fast read-only codebase explorer. Locate exact file paths, line numbers, symbols, and call sites using "
      "grep_search, repo_index, find_by_name, and read_file. Return concise technical findings only.",
      12, true}},
    {"auditor",
     {"auditor",
      "Security & quality auditor. Inspect code for vulnerabilities, secret exposure, race conditions, and missing "
      "boundary checks. Report [CRITICAL/HIGH/MEDIUM/LOW] file:line findings.",
      12, true}},
    {"reviewer",
     {"reviewer",
      "Code reviewer. Check correctness, edge cases, type safety, and anti-over-engineering compliance. Report "
      "[MUST/SHOULD/NIT] file:line feedback.",
      12, true}},
    {"planner",
     {"planner",
      "Technical architecture planner. Inspect existing patterns, constraints, and types; produce a step-by-step "
      "implementation blueprint naming concrete files and verification commands.",
      10, true}},
    {"researcher",
     {"researcher",
      "Technical documentation researcher. Read workspace docs and public references via web_fetch / repo search and "
      "summarize exact APIs without guessing.",
      10, true}},
}};

// Shares its persona with the listed explorer but not its prompt or step base: 16 allows 80 steps
// against 60. Being read-only, it keeps a misspelt role from gaining write access.
constexpr RoleProfile kUnlistedRole = {
    "explorer",
    "Unknown subagent role fell back to read-only explorer. Inspect files and report findings without mutating the "
    "workspace.",
    16, true};

// The tool names in this text also stand in kOrchestrationTools of tool_phase.cpp, which routes
// calls by exact name, so a rename has to reach both.
constexpr std::string_view kRootCollaboration =
    "## Multi-Agent Orchestration\n"
    "You are the root agent (\"root\").\n"
    "- Use `subagent` for fresh continuable specialists (optionally named, `wait=false` for parallel async "
    "execution), `subagent_fork` to branch a child seeded with your completed conversation history, or "
    "`delegate_task` for direct synchronous delegation.\n"
    "- Use `list_agents`, `send_message`, `wait_agent`, and `interrupt_agent` to coordinate live agents and wake idle "
    "continuable subagents.";

// {0} the agent's name, {1} the delegating agent's name.
constexpr std::string_view kSubagentCollaboration =
    "## Subagent Collaboration Context\n"
    "You are subagent \"{0}\" delegated by \"{1}\". The root agent of your collaboration tree is \"root\".\n"
    "Use `list_agents` to inspect teammates, `send_message` to report or coordinate with \"{1}\" or peers without "
    "ending your turn, and `wait_agent` when waiting for replies.";

constexpr std::string_view kTeamBoard =
    "## Shared Team Task Board\n"
    "Agent Teams is enabled for this session. All teammates share the same workspace.\n"
    "- Split write work with disjoint `write_scopes` (advisory workspace-relative prefixes) and encode ordering with "
    "`blocked_by`.\n"
    "- Workflow: `team_task_list` -> `team_task_get` -> `team_task_update` (`claim` with `expected_revision`) -> "
    "execute -> `complete`.\n"
    "- Task readiness never starts an idle agent automatically: use `send_message` to nudge teammates, and "
    "`wait_agent` to await completion before answering the user.";

// Ends in a newline because the snapshot is appended to it directly, with no separator in between.
constexpr std::string_view kSnapshotHeading =
    "## Workspace Snapshot\n"
    "This is the workspace you are already in. Ground the reply in it — say what the project is and what is in "
    "flight — before asking the user to describe their work.\n";

// Entries are compared whole with lower-cased text that has lost its trailing punctuation, so they
// must be lower case and end in none. The declared size must equal the number of entries: a larger
// one would pad the array with empty views, and "!!!", which strips down to nothing, would then
// count as small talk.
constexpr std::array<std::string_view, 24> kSmallTalk = {
    "k",    "hi",    "gm",     "gn",     "ok",      "kk",        "yo",        "ty",
    "hey",  "sup",   "heyy",   "hola",   "okay",    "cool",      "nice",      "ping",
    "test", "hello", "wassup", "thanks", "whatsup", "what's up", "thank you", "how are you"};

// The skills block lists at most this many skills.
constexpr std::size_t kMaxPromptSkills = 20;
// What the remembered context may take of the prompt.
constexpr std::size_t kMemoryCharBudget = 2000;
// Passed on with kMemoryCharBudget to the remembered-context source. assemble_system_prompt does
// not cut the result, so both limits hold only as far as the source applies them.
constexpr std::size_t kMemoryFactLimit = 6;

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// `"a", "b"` in square brackets, with backslashes and double quotes escaped.
std::string quoted_root_list(std::span<const std::string> roots) {
  std::string out = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : roots[i]) {
      // Working on single bytes leaves UTF-8 text intact, as no byte of a multi-byte character
      // equals a backslash or a quote. The root C:\work comes out as "C:\\work".
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// An empty span would still give the heading, so the caller checks for files first.
std::string instructions_block(std::span<const ProjectInstructionFile> files) {
  std::string body;
  for (const auto& f : files) {
    if (!body.empty()) body += "\n\n";
    body += fmt::format("### File: {}\n{}", f.label, f.text);
  }
  return "## Project Instructions & Guidelines\n" + body;
}

// Returns an empty string when there is no skill to offer, which makes the caller drop the whole
// section, heading included.
std::string skills_block(const std::optional<std::string>& workspace_root) {
  std::string lines;
  std::size_t listed = 0;
  for (const auto& skill : fs::discover_skills(workspace_root)) {
    if (skill.disable_model_invocation) continue;
    // Skills closed to the model were skipped above and take no place in the count. With 25 skills
    // of which 3 are closed, the first 20 of the other 22 are listed and the next one ends the
    // loop.
    if (listed++ == kMaxPromptSkills) break;
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- `{}`: {}", skill.name, skill.description);
  }
  if (lines.empty()) return {};
  return "## Available Skills (call `load_skill` before using)\n" + lines;
}

}  // namespace

// Only an absent role means the root: an empty string, or " planner" with its leading space,
// matches no row and gets kUnlistedRole. The profile holds views of string constants, so it may
// outlive the argument.
RoleProfile role_profile(const std::optional<std::string>& role) {
  if (!role) return kRoles[0].profile;
  const std::string key = unicode_lower(*role);
  for (const auto& row : kRoles)
    if (row.key == key) return row.profile;
  return kUnlistedRole;
}

bool is_small_talk(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  // The limit counts bytes, after outer whitespace is removed but before trailing punctuation is,
  // so "hi" followed by thirty exclamation marks is not small talk.
  if (trimmed.empty() || trimmed.size() > 28) return false;
  if (trimmed.find_first_of("/\\._:`#") != std::string_view::npos) return false;
  std::string_view core = trimmed;
  while (!core.empty() && (core.back() == '!' || core.back() == '?' || core.back() == '.' || core.back() == ','))
    core.remove_suffix(1);
  // The whole text must equal an entry: "Thanks!!" becomes "thanks" and matches, while "hello
  // parser" does not.
  const std::string lowered = unicode_lower(core);
  return std::find(kSmallTalk.begin(), kSmallTalk.end(), lowered) != kSmallTalk.end();
}

SandboxMode effective_file_policy(const RoleProfile& profile, SandboxMode sandbox_mode,
                                  const std::optional<std::string>& workspace_root) {
  // Tested first so that the role outranks the session: an auditor in a danger-full-access session
  // still gets read-only.
  if (profile.read_only) return SandboxMode::ReadOnly;
  // Workspace-write needs a root to confine edits to, so without one it drops to read-only.
  if (!workspace_root && sandbox_mode != SandboxMode::DangerFullAccess) return SandboxMode::ReadOnly;
  return sandbox_mode;
}

std::string file_policy_line(SandboxMode policy, const std::optional<std::string>& workspace_root,
                             std::span<const std::string> extra_roots) {
  // There is no default label, so a compiler that checks switches over enums can point out a mode
  // added without its text. Workspace-write leaves the switch because its line depends on the
  // roots.
  switch (policy) {
    case SandboxMode::ReadOnly:
      return "Current Torvanel file policy: read-only. Operations cannot modify files in this standing mode unless "
             "escalated or switched.";
    case SandboxMode::DangerFullAccess:
      return "Current Torvanel file policy: danger-full-access. Workspace boundary checks are relaxed, though "
             "secret-path and destructive-command guards still apply.";
    case SandboxMode::WorkspaceWrite: break;
  }
  // The placeholder shows only when workspace-write is passed without a root.
  // assemble_system_prompt never does so, because effective_file_policy has already turned that
  // pair into read-only.
  const std::string_view root = workspace_root ? std::string_view(*workspace_root) : "<active-workspace>";
  if (extra_roots.empty())
    return fmt::format(
        "Current Torvanel file policy: workspace-write. File edits are confined to workspace {} and blocked from "
        "protected system/secret paths.",
        root);
  return fmt::format("Current Torvanel file policy: workspace-write under {} (extra writable roots: {}).", root,
                     quoted_root_list(extra_roots));
}

std::string collaboration_section(std::string_view agent_name, const std::optional<std::string>& delegated_by,
                                  bool team_enabled, const std::optional<std::string>& custom_system_prompt) {
  // The presence of delegated_by alone picks the block, and agent_name matters only for a
  // subagent. The template is parsed by fmt at run time, so a literal brace added to it must be
  // doubled.
  std::string pieces = delegated_by ? fmt::format(fmt::runtime(kSubagentCollaboration), agent_name, *delegated_by)
                                    : std::string(kRootCollaboration);
  if (team_enabled) {
    pieces += "\n\n";
    pieces += kTeamBoard;
  }
  // The custom text is joined on after formatting, so braces in it reach the model unchanged.
  if (custom_system_prompt && !is_blank(*custom_system_prompt)) return *custom_system_prompt + "\n\n" + pieces;
  return pieces;
}

// The result is a view into the conversation and holds only while that message stays unchanged and
// in place. Notes appended by run_tool_phase also have the role "user" and are found here like a
// typed message.
std::string_view last_user_message(std::span<const ChatMessage> conversation) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it)
    if (it->role == "user") return it->content;
  return {};
}

std::string assemble_system_prompt(const SystemPromptInput& in, const HarnessState& state,
                                   const ContextSectionSources& sources) {
  std::string prompt;
  // The separator goes before a part, and only when something precedes it, so an empty part leaves
  // no double gap. The text is copied at once, which lets callers pass temporaries.
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!prompt.empty()) prompt += "\n\n";
    prompt += part;
  };

  add(in.profile.prompt);
  // Uses the effective policy, not the session's mode, so the model is not told it may write when
  // its role or a missing root rules that out.
  add(file_policy_line(effective_file_policy(in.profile, in.sandbox_mode, in.workspace_root), in.workspace_root,
                       in.allowed_roots));
  const std::string collaboration =
      collaboration_section(in.agent_name, in.delegated_by, in.team_enabled, in.custom_system_prompt);
  // A custom prompt opens this section and may start with blank lines; trimming keeps them from
  // widening the gap between parts.
  add(trim_whitespace(collaboration));

  const std::string_view query = last_user_message(in.conversation);
  if (in.workspace_root) {
    const std::string& root = *in.workspace_root;
    if (sources.project_instructions) {
      const auto files = sources.project_instructions(*state.context_cache, root);
      if (!files.empty()) add(instructions_block(files));
    }
    // Messages of every role count, so a conversation of one or two messages gets the snapshot and
    // one of three no longer does.
    if (in.conversation.size() < 3 && sources.workspace_snapshot) {
      const std::string snapshot = sources.workspace_snapshot(*state.context_cache, state.repo_index_cache, root);
      if (!snapshot.empty()) add(std::string(kSnapshotHeading) + snapshot);
    }
    if (!is_small_talk(query) && sources.prompt_matches) add(sources.prompt_matches(root, query));
  }
  // Skills and remembered context are added without a workspace root too; both calls take the
  // optional root as it is.
  add(skills_block(in.workspace_root));
  if (sources.remembered_context)
    add(sources.remembered_context(*state.memory, query, in.workspace_root, kMemoryCharBudget, kMemoryFactLimit));
  return prompt;
}

}  // namespace torvanel::harness
