// How a tool call is judged: its name and subject, the security pre-check, the rule pattern,
// and the decision from rules, pre-check, session approvals and mode with its risk grade.
#include <gtest/gtest.h>

#include "modules/harness/permissions/decision.hpp"
#include "modules/harness/permissions/subject.hpp"
#include "modules/harness/tools/precheck.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

// Checks the judgement of a tool call in stages. The name and subject functions give what a rule
// is compared with, the pattern matcher compares them, and the pre-check classes a call as
// passive, mutating or blocked. decide_tool_permission then combines these with saved rules,
// session approvals and the mode, and reports a risk grade and target beside its action. The
// refusal texts are kept here in full because several tables compare them word for word.
constexpr const char* kEnvRefusal = R"(Refused: ".env" matches a sensitive-file pattern.)";
constexpr const char* kEtcRefusal = "Refused: path is inside a protected directory (etc).";
constexpr const char* kRootDelete = "Refused: command attempts to recursively delete the filesystem root.";

TEST(PermissionSubject, FromTheArgumentTheToolActsOn) {
  struct Case {
    const char* tool;
    json args;
    const char* subject;
  };
  // The preferred key differs by tool: execute_sql takes sql before query, and read_image takes
  // file_path before path, while read_file starts with path. Tool names are matched with exact
  // case, so Read_File has no subject, and arguments that are a list and not an object give none
  // either.
  const Case cases[] = {
      {"bash_kill", {{"handle", 7}}, "7"},
      {"bash_kill", {{"handle", "7"}}, ""},
      {"bash_kill", {{"handle", -1}}, ""},
      {"bash_kill", {{"handle", 7.5}}, ""},
      {"web_search", {{"queries", json::array({"rust", 3, "c++"})}}, "rust, c++"},
      {"web_search", {{"queries", json::array({1, nullptr})}}, ""},
      {"execute_sql", {{"query", "select 2"}, {"sql", "select 1"}}, "select 1"},
      {"execute_sql", {{"query", "select 2"}}, "select 2"},
      // The first present key decides for commands and SQL, whatever its type.
      {"run_command", {{"command", nullptr}, {"cmd", "ls"}}, ""},
      {"run_command", {{"cmd", "ls"}}, "ls"},
      {"bash_run", {{"command", "make"}}, "make"},
      // File tools: the path the tool will act on, the first non-blank of its keys.
      {"read_file", {{"path", nullptr}, {"file_path", "a.rs"}}, "a.rs"},
      {"read_file", {{"path", "  "}, {"filePath", "b.rs"}}, "b.rs"},
      {"write_file", {{"target", "t.txt"}}, "t.txt"},
      {"create_file", {{"file_path", "new.txt"}}, "new.txt"},
      {"read", {{"path", ".env"}}, ".env"},
      {"read_image", {{"path", "p.png"}, {"file_path", "f.png"}}, "f.png"},
      {"apply_patch", {{"patch", "*** Begin Patch"}}, ""},
      {"apply_patch", {{"path", "x"}}, "x"},
      {"Read_File", {{"path", "a.rs"}}, ""},
      {"list_dir", {{"path", "src"}}, ""},
      {"read_file", json::array({"a.rs"}), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission_subject(c.tool, c.args), c.subject) << c.tool << " " << c.args.dump();
}

// A rule or approval for one alias must hold for all names of the same tool, so aliases are
// reduced to one name before comparing. Names not in the table, including other spellings such as
// Bash_Run, come back unchanged.
TEST(PermissionSubject, OneNamePerTool) {
  const std::pair<const char*, const char*> aliases[] = {
      {"read", "read_file"},   {"list", "list_dir"},         {"list_files", "list_dir"},    {"glob", "find_by_name"},
      {"grep", "grep_search"}, {"torvgrep", "grep_search"},  {"create_file", "write_file"}, {"bash_run", "run_command"},
      {"cu", "computer_use"},  {"write_file", "write_file"}, {"Bash_Run", "Bash_Run"},
  };
  for (const auto& [alias, tool] : aliases) EXPECT_EQ(canonical_tool_name(alias), tool) << alias;
  // A call through mcp_call is judged under the server's own tool name, so rules can single out
  // one tool of one server. Without the tool argument that name cannot be built and mcp_call
  // stays.
  EXPECT_EQ(judged_tool_name("mcp_call", {{"server", "docs"}, {"tool", "x"}}), "mcp__docs__x");
  EXPECT_EQ(judged_tool_name("mcp_call", {{"server", "docs"}}), "mcp_call");
}

// The pattern must cover the whole subject and is case-sensitive. A star takes any run of
// characters, slashes and the empty run included. In a*a against a, the one letter cannot serve as
// both ends, so there is no match.
TEST(PermissionPattern, StarIsAnyRunAndEscapesAreLiteral) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  // A backslash escapes only a star or another backslash and otherwise stands for itself, which
  // keeps a path like C:\dir usable as typed. In a\\* the first backslash escapes the second, so
  // the star stays a wildcard and matches a\xyz.
  const Case cases[] = {
      {"src/*", "src/a/b.rs", true},
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rsx", false},
      {"a*b*c", "axbyc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"a*a", "a", false},
      {"**", "", true},
      {"Src/*", "src/a", false},
      {R"(rm -f \*.o)", "rm -f *.o", true},
      {R"(rm -f \*.o)", "rm -f a.o", false},
      {R"(a\\*)", R"(a\xyz)", true},
      {R"(a\\b)", R"(a\b)", true},
      {R"(C:\dir)", R"(C:\dir)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_permission_pattern(c.pattern, c.subject), c.matches) << c.pattern << " vs " << c.subject;
  // A call's target saved as a rule matches that target and no other.
  for (const char* target : {"rm -f *.o", R"(echo \* *)", "*", ""}) {
    // The added x shows that a star in the target lost its meaning: the target * is escaped to \*,
    // which matches * but not *x. An empty target gives a pattern that matches only the empty
    // subject.
    const std::string pattern = escape_permission_pattern(target);
    EXPECT_TRUE(match_permission_pattern(pattern, target)) << target;
    EXPECT_FALSE(match_permission_pattern(pattern, std::string(target) + "x")) << target;
  }
  EXPECT_FALSE(match_permission_pattern(escape_permission_pattern("rm -f *.o"), "rm -f a.o"));
}

// Only a blocked call carries a refusal text. A tool name the check does not know, such as
// Read_File, counts as mutating, so it is never taken for a harmless read.
TEST(SecurityPrecheck, ClassifiesEveryCall) {
  ASSERT_TRUE(check_path_readable("/home/u/.ssh/"));
  struct Case {
    const char* tool;
    json args;
    PrecheckVerdict verdict;
    std::optional<std::string> refusal;
  };
  using V = PrecheckVerdict;
  // Adds the markers, without which the text does not parse as a patch. One row below leaves them
  // out on purpose: no target path is found in it, so the call is merely mutating even though it
  // names a file in /etc.
  const auto patch = [](const char* body) {
    return json{{"patch", std::string("*** Begin Patch\n") + body + "*** End Patch\n"}};
  };
  // Each target in a patch is judged, the destination of a move included, so one protected path
  // blocks the whole call: deleting /ws/a and then /ws/.env is refused for the second. For
  // verify_project only objects with a string command are looked at, so a bare string in the list
  // or a numeric command is passed over.
  const Case cases[] = {
      {"read_file", {{"path", "/ws/.env"}}, V::Blocked, kEnvRefusal},
      {"read", {{"path", "/ws/.env"}}, V::Blocked, kEnvRefusal},
      {"read_file", {{"path", "/ws/src/a.rs"}}, V::Passive, std::nullopt},
      // The folder tools have no subject here; the tool refuses a protected folder itself.
      {"list_dir", {{"path", "/home/u/.ssh/"}}, V::Passive, std::nullopt},
      {"update_session_title", {{"title", "x"}}, V::Passive, std::nullopt},
      {"web_fetch", {{"url", "http://x"}}, V::Passive, std::nullopt},
      {"write_file", {{"path", "/etc/hosts"}}, V::Blocked, kEtcRefusal},
      {"create_file", {{"path", "/etc/x.conf"}}, V::Blocked, kEtcRefusal},
      {"edit_file", {{"target", "/etc/x.conf"}}, V::Blocked, kEtcRefusal},
      {"write_file", {{"path", "/ws/out.txt"}}, V::Mutating, std::nullopt},
      {"apply_patch", patch("*** Add File: /etc/cron.d/x\n+x\n"), V::Blocked, kEtcRefusal},
      {"apply_patch", patch("*** Update File: /ws/a\n*** Move to: /etc/a\n"), V::Blocked, kEtcRefusal},
      {"apply_patch", patch("*** Delete File: /ws/a\n*** Delete File: /ws/.env\n"), V::Blocked, kEnvRefusal},
      {"apply_patch", patch("*** Update File: /ws/a\n*** Move to: /ws/b\n"), V::Mutating, std::nullopt},
      {"apply_patch", json{{"patch", "*** Add File: /etc/x\n"}}, V::Mutating, std::nullopt},
      {"run_command", {{"command", "rm -rf /"}}, V::Blocked, kRootDelete},
      {"bash_run", {{"command", "rm -rf /"}}, V::Blocked, kRootDelete},
      {"bash_background", {{"cmd", "rm -rf /"}}, V::Blocked, kRootDelete},
      {"run_command", {{"command", "cargo test"}}, V::Mutating, std::nullopt},
      {"verify_project",
       {{"commands", json::array({{{"command", "cargo test"}}, {{"command", "rm -rf /"}}})}},
       V::Blocked,
       kRootDelete},
      {"verify_project", {{"commands", json::array({"rm -rf /", {{"command", 5}}})}}, V::Mutating, std::nullopt},
      {"todo_write", {{"todos", json::array()}}, V::Mutating, std::nullopt},
      {"Read_File", {{"path", "/ws/.env"}}, V::Mutating, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = security_precheck_tool_call(c.tool, c.args);
    EXPECT_EQ(result.verdict, c.verdict) << c.tool << " " << c.args.dump();
    EXPECT_EQ(result.refusal, c.refusal) << c.tool << " " << c.args.dump();
  }
  // The exemption also goes by exact case, so List_Dir does not get it.
  EXPECT_TRUE(precheck_exempt_tool("list_subagent_models"));
  EXPECT_FALSE(precheck_exempt_tool("List_Dir"));
}

// What a browser upload would refuse is refused before any question: the read rule always,
// and with the registry the authorised roots, following links.
TEST(SecurityPrecheck, ABrowserUploadIsJudgedAsTheUploadWouldBe) {
  // Only the first folder is registered as an authorised root. The second holds the file that must
  // not be uploaded.
  testing::TempDir root, outside;
  const std::string inside = root.write("a.txt", "a").string();
  const std::string away = outside.write("b.txt", "b").string();
  const std::string link = (root.path() / "link.txt").string();
  // The link lies inside the root and its target outside, so comparing the path text alone would
  // accept it. The refusal names the link as it was given, not the target.
  std::filesystem::create_symlink(away, link);
  workspace::WorkspaceRegistry registry;
  ASSERT_TRUE(workspace::workspace_registry_register(registry, root.path()));
  const std::string outside_text = "upload: path is outside the authorized workspace: ";
  // Builds the form with the paths inside params. A row below puts them at the top level, which is
  // accepted too.
  const auto upload = [](json paths) {
    return json{{"action", "upload"}, {"params", {{"index", 0}, {"filePaths", paths}}}};
  };
  struct Case {
    json args;
    bool with_registry;
    std::optional<std::string> refusal;
  };
  // One refused path refuses the upload, even after a good one. Entries that are not strings are
  // skipped and the next is still judged, as with 5 followed by /ws/.env. When params is present
  // but not an object, the list at the top level is not used. Actions other than upload are not
  // checked for paths.
  const Case cases[] = {
      {upload({inside}), true, std::nullopt},
      {upload({inside, link}), true, outside_text + link},
      {upload({away}), true, outside_text + away},
      {json{{"action", "upload"}, {"filePaths", {away}}}, true, outside_text + away},
      {upload({5, "/ws/.env"}), true, std::string("upload: ") + kEnvRefusal},
      {upload({"/ws/.env"}), false, std::string("upload: ") + kEnvRefusal},
      {upload({link}), false, std::nullopt},              // without the roots only the read rule
      {upload({"/ws/missing.txt"}), true, std::nullopt},  // the upload's own "does not exist"
      {json{{"action", "navigate"}, {"filePaths", {away}}}, true, std::nullopt},
      {json{{"action", "upload"}, {"params", "x"}, {"filePaths", {away}}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A null registry switches the check of the roots off and leaves the read rule in force.
    auto result = security_precheck_tool_call("browser", c.args, c.with_registry ? &registry : nullptr);
    EXPECT_EQ(result.refusal, c.refusal) << c.args.dump();
    EXPECT_EQ(result.verdict, c.refusal ? PrecheckVerdict::Blocked : PrecheckVerdict::Mutating) << c.args.dump();
  }
}

// The fixed time of 1 gives all rules the same age, so these decisions rest on tool, pattern and
// action alone.
PermissionRule rule(const char* tool, const char* pattern, RuleAction action) { return {tool, pattern, action, 1}; }

// A deny rule beats an allow rule wherever it stands in the list. A refusal of the pre-check beats
// an allow rule and a session approval, and the mode decides only when none of these applies. Each
// row gives the inputs first and then all five parts of the expected decision.
TEST(PermissionDecision, RulesThenPrecheckThenApprovalsThenMode) {
  using M = PermissionMode;
  using A = DecisionAction;
  using R = RiskLevel;
  const auto allow = RuleAction::Allow;
  const auto deny = RuleAction::Deny;
  struct Case {
    const char* name;
    M mode;
    std::vector<PermissionRule> rules;
    std::vector<std::string> approvals;
    const char* tool;
    json args;
    A action;
    const char* reason;
    std::optional<std::string> detail;
    R risk;
    const char* target;
  };
  const json write_notes = {{"path", "notes.md"}, {"content", "x"}};
  // Rules and approvals are compared under the common tool name: an approval of bash_run:make
  // covers run_command with make. An approval without a colon covers the whole tool, one with a
  // subject just that subject. A refusal carries the reason mode:full:blocked in every mode, ask
  // mode included. The risk is graded apart from the action, so the refused read of .env is still
  // low. The mcp_call row has an empty target, which the pattern * matches.
  const Case cases[] = {
      {"full mode allows a write",
       M::Full,
       {},
       {},
       "write_file",
       write_notes,
       A::Allow,
       "mode:full",
       {},
       R::Medium,
       "notes.md"},
      {"approve-safe allows a read",
       M::ApproveSafe,
       {},
       {},
       "read_file",
       {{"path", "a.rs"}},
       A::Allow,
       "mode:approve-safe:safe",
       {},
       R::Low,
       "a.rs"},
      {"approve-safe allows a plain write",
       M::ApproveSafe,
       {},
       {},
       "write_file",
       write_notes,
       A::Allow,
       "mode:approve-safe:safe",
       {},
       R::Medium,
       "notes.md"},
      {"approve-safe asks for a write of CI configuration",
       M::ApproveSafe,
       {},
       {},
       "write_file",
       {{"path", ".github/workflows/ci.yml"}, {"content", "x"}},
       A::Ask,
       "mode:approve-safe:unsafe",
       {},
       R::Medium,
       ".github/workflows/ci.yml"},
      {"ask mode asks even for a read",
       M::Ask,
       {},
       {},
       "read_file",
       {{"path", "a.rs"}},
       A::Ask,
       "mode:ask",
       {},
       R::Low,
       "a.rs"},
      {"deny before allow",
       M::Full,
       {rule("write_file", "*", allow), rule("write_file", "notes.*", deny)},
       {},
       "write_file",
       write_notes,
       A::Deny,
       "rule:deny",
       "Blocked by a saved deny rule.",
       R::Medium,
       "notes.md"},
      {"deny before allow, other order",
       M::Full,
       {rule("write_file", "notes.*", deny), rule("write_file", "*", allow)},
       {},
       "write_file",
       write_notes,
       A::Deny,
       "rule:deny",
       "Blocked by a saved deny rule.",
       R::Medium,
       "notes.md"},
      {"allow rule in ask mode",
       M::Ask,
       {rule("bash_run", "*", allow)},
       {},
       "bash_run",
       {{"command", "ls -la"}},
       A::Allow,
       "rule:allow",
       {},
       R::Medium,
       "ls -la"},
      {"allow rule cannot pass a refused command",
       M::Ask,
       {rule("bash_run", "*", allow)},
       {},
       "bash_run",
       {{"command", "rm -rf /"}},
       A::Deny,
       "mode:full:blocked",
       kRootDelete,
       R::High,
       "rm -rf /"},
      {"a rule for another tool does not match",
       M::Ask,
       {rule("write_file", "*", allow)},
       {},
       "edit_file",
       {{"path", "a"}},
       A::Ask,
       "mode:ask",
       {},
       R::Medium,
       "a"},
      {"deny on run_command stops bash_run",
       M::Full,
       {rule("run_command", "git push*", deny)},
       {},
       "bash_run",
       {{"command", "git push origin"}},
       A::Deny,
       "rule:deny",
       "Blocked by a saved deny rule.",
       R::Medium,
       "git push origin"},
      {"deny on bash_run stops run_command",
       M::Full,
       {rule("bash_run", "*", deny)},
       {},
       "run_command",
       {{"command", "ls"}},
       A::Deny,
       "rule:deny",
       "Blocked by a saved deny rule.",
       R::Medium,
       "ls"},
      {"mcp_call judged as the server's tool",
       M::Full,
       {rule("mcp__docs__x", "*", deny)},
       {},
       "mcp_call",
       {{"server", "docs"}, {"tool", "x"}},
       A::Deny,
       "rule:deny",
       "Blocked by a saved deny rule.",
       R::Medium,
       ""},
      {"create_file ruled like write_file",
       M::Ask,
       {rule("write_file", "src/*", allow)},
       {},
       "create_file",
       {{"target", "src/new.rs"}},
       A::Allow,
       "rule:allow",
       {},
       R::Medium,
       "src/new.rs"},
      {"an escaped target allows only itself",
       M::Ask,
       {rule("run_command", R"(rm -f \*.o)", allow)},
       {},
       "run_command",
       {{"command", "rm -f a.o"}},
       A::Ask,
       "mode:ask",
       {},
       R::High,
       "rm -f a.o"},
      {"blocked in full mode",
       M::Full,
       {},
       {},
       "read",
       {{"path", "/ws/.env"}},
       A::Deny,
       "mode:full:blocked",
       kEnvRefusal,
       R::Low,
       "/ws/.env"},
      {"session approval of the tool",
       M::Ask,
       {},
       {"write_file"},
       "write_file",
       write_notes,
       A::Allow,
       "session:allow",
       {},
       R::Medium,
       "notes.md"},
      {"session approval of the call key",
       M::Ask,
       {},
       {"write_file:notes.md"},
       "write_file",
       write_notes,
       A::Allow,
       "session:allow",
       {},
       R::Medium,
       "notes.md"},
      {"a keyed approval covers only its subject",
       M::Ask,
       {},
       {"write_file:notes.md"},
       "write_file",
       {{"path", "other.md"}},
       A::Ask,
       "mode:ask",
       {},
       R::Medium,
       "other.md"},
      {"an approval of an alias covers the tool",
       M::Ask,
       {},
       {"bash_run:make"},
       "run_command",
       {{"command", "make"}},
       A::Allow,
       "session:allow",
       {},
       R::Medium,
       "make"},
      {"an approval never passes a refusal",
       M::Ask,
       {},
       {"write_file"},
       "write_file",
       {{"path", "/etc/passwd"}},
       A::Deny,
       "mode:full:blocked",
       kEtcRefusal,
       R::Medium,
       "/etc/passwd"},
  };
  for (const auto& c : cases) {
    // The false says that the rules could be read, so an empty list here really means no rules.
    auto d = decide_tool_permission(c.mode, LoadedRules{c.rules, false}, c.approvals, c.tool, c.args);
    EXPECT_EQ(d.action, c.action) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
    EXPECT_EQ(d.detail, c.detail) << c.name;
    EXPECT_EQ(d.risk, c.risk) << c.name;
    EXPECT_EQ(d.target, c.target) << c.name;
  }
}

// Rules that cannot be read might include a deny, so neither full mode nor the session approval of
// write_file may let a call through. Even read_file asks, which approve-safe would otherwise
// allow.
TEST(PermissionDecision, UnreadableRulesAskInEveryMode) {
  // The flag and not the empty list marks the damage, since an empty list alone stands for having
  // no rules.
  const LoadedRules unreadable{{}, true};
  const std::vector<std::string> approvals{"write_file"};
  for (auto mode : {PermissionMode::Ask, PermissionMode::ApproveSafe, PermissionMode::Full}) {
    for (const char* tool : {"write_file", "read_file"}) {
      auto d = decide_tool_permission(mode, unreadable, approvals, tool, {{"path", "a.md"}});
      EXPECT_EQ(d.action, DecisionAction::Ask) << tool;
      EXPECT_EQ(d.reason, "rules:unreadable") << tool;
      EXPECT_EQ(d.detail, "Saved permission rules could not be read; fix or remove ai-permissions.json.") << tool;
    }
    // A refusal of the pre-check still refuses.
    auto blocked = decide_tool_permission(mode, unreadable, approvals, "write_file", {{"path", "/etc/x"}});
    EXPECT_EQ(blocked.reason, "mode:full:blocked");
  }
}

// The grade depends on the tool first and then on its arguments. The result is shown with each
// decision, and in approve-safe mode a high grade leads to a question.
TEST(PermissionDecision, RiskGrade) {
  struct Case {
    const char* tool;
    json args;
    RiskLevel risk;
  };
  using R = RiskLevel;
  // A shell command is medium unless its text holds something dangerous, which is found in any
  // letter case, as in SUDO, and also as command substitution in backquotes. SQL is graded by its
  // statement after leading blanks, and a value that is not a string stays low. A computer_use
  // call without an action is high, so leaving the action out does not lower the grade.
  const Case cases[] = {
      {"bash_run", {{"command", "git push --force-with-lease"}}, R::High},
      {"bash_run", {{"command", "ls -la"}}, R::Medium},
      {"run_command", {{"command", "SUDO apt install x"}}, R::High},
      {"bash_background", {{"command", "echo `id`"}}, R::High},
      {"execute_sql", {{"query", "select * from t"}}, R::Low},
      {"execute_sql", {{"query", "DROP TABLE t"}}, R::High},
      {"execute_sql", {{"sql", "  delete from t"}}, R::High},
      {"execute_sql", {{"sql", 5}}, R::Low},
      {"browser", {{"action", "click"}}, R::Medium},
      {"browser", {{"action", "snapshot"}}, R::Low},
      {"computer_use", {{"action", "click"}}, R::High},
      {"computer_use", {{"action", "capture"}}, R::Low},
      {"cu", json::object(), R::High},
      {"cu", {{"action", "find"}}, R::Low},
      {"delete_file", {{"path", "a"}}, R::High},
      {"bash_kill", {{"handle", 1}}, R::High},
      {"torvgrep", {{"query", "x"}}, R::Low},
      {"todo_write", json::object(), R::Medium},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_call_risk(c.tool, c.args), c.risk) << c.tool << " " << c.args.dump();
}

// "Approve for me" runs safe actions straight away and asks only about destructive commands,
// secrets and CI configuration, destructive SQL and third-party calls; the guard's refusals and
// the back end's high-risk tools still come first.
TEST(PermissionDecision, ApproveSafeAsksOnlyAboutWhatItsTextNames) {
  using A = DecisionAction;
  // Rules and approvals have no column here, because none are in play.
  struct Case {
    const char* tool;
    json args;
    A action;
  };
  // Dangerous commands must be found in any spelling and position: -rf and -fr, a force flag after
  // the branch name, a push after a semicolon, sudo inside $(...). Files such as .env.local and
  // .env.example are denied and not asked about, because the pre-check refuses them before the
  // mode is looked at. For apply_patch the path comes from the patch text, so adding a workflow
  // file asks just as a direct write would.
  const Case cases[] = {
      {"run_command", {{"command", "git status --short"}}, A::Allow},
      {"bash_run", {{"command", "npm test && git diff --stat"}}, A::Allow},
      {"write_file", {{"path", "notes.txt"}, {"content", "x"}}, A::Allow},
      {"edit_file", {{"path", "src/app.ts"}, {"old_string", "a"}, {"new_string", "b"}}, A::Allow},
      {"todo_write", {{"todos", json::array()}}, A::Allow},
      {"execute_sql", {{"sql", "select count(*) from t"}}, A::Allow},
      // The back end grades any DELETE as high risk, stricter than the page's guard.
      {"execute_sql", {{"sql", "delete from t where id = 1"}}, A::Ask},
      {"run_command", {{"command", "rm -rf build"}}, A::Ask},
      {"run_command", {{"command", "rm -fr build"}}, A::Ask},
      {"run_command", {{"command", "ls; git push origin main -f"}}, A::Ask},
      {"run_command", {{"command", "git reset --hard HEAD~1"}}, A::Ask},
      {"run_command", {{"command", "git clean -fd"}}, A::Ask},
      {"run_command", {{"command", "npm publish"}}, A::Ask},
      {"run_command", {{"command", "echo $(sudo id)"}}, A::Ask},
      {"write_file", {{"path", "config/.env.local"}, {"content", "x"}}, A::Deny},
      {"write_file", {{"path", ".env.example"}, {"content", "x"}}, A::Deny},
      {"write_file", {{"path", "deploy/secrets/app.yml"}, {"content", "x"}}, A::Ask},
      {"write_file", {{"path", "wrangler.toml"}, {"content", "x"}}, A::Ask},
      {"apply_patch",
       {{"patch", "*** Begin Patch\n*** Add File: .github/workflows/x.yml\n+on: push\n*** End Patch"}},
       A::Ask},
      {"execute_sql", {{"sql", "DELETE FROM t"}}, A::Ask},
      {"execute_sql", {{"sql", "drop table t"}}, A::Ask},
      {"mcp_call", {{"server", "s"}, {"tool", "t"}}, A::Ask},
      {"call_connector", json::object(), A::Ask},
      {"delete_file", {{"path", "old.txt"}}, A::Ask},
      {"computer_use", {{"action", "click"}}, A::Ask},
      {"run_command", {{"command", "rm -rf /"}}, A::Deny},
  };
  for (const auto& c : cases) {
    // The empty braces mean no saved rules, with the file readable, and no session approvals. The
    // outcome therefore comes from the pre-check, the risk grade and the approve-safe mode alone.
    const auto decision = decide_tool_permission(PermissionMode::ApproveSafe, {}, {}, c.tool, c.args);
    EXPECT_EQ(decision.action, c.action) << c.tool << " " << c.args.dump() << " -> " << decision.reason;
  }
}

}  // namespace
}  // namespace torvanel::harness
