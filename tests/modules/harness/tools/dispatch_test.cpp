// Tool call records, the argument rules every handler reads by, and the routing of names:
// a test-only table of every tool name with spy handlers, and the product's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/ui_tools.hpp"

namespace torvanel::harness {
namespace {

using namespace std::chrono_literals;

// ---- Records -----------------------------------------------------------------------------

TEST(ToolRecords, ResultKeysInDeclaredOrderOptionalOnesOnlyWhenPresent) {
  // A failure still writes `result`, as null, while the missing reminder leaves no key at all.
  EXPECT_EQ(jsonrecord::write(tool_failure("no")).dump(),
            R"({"success":false,"result":null,"error":"no","durationMs":0})");
  // The result is built as b, a and written as a, b, because the JSON library sorts the keys of an
  // object. The record's own keys are not sorted: `success` comes first and `durationMs` follows
  // `error`.
  ToolExecutionResult full{true, json{{"b", 1}, {"a", 2}}, "both", 12, "again"};
  EXPECT_EQ(jsonrecord::write(full).dump(),
            R"({"success":true,"result":{"a":2,"b":1},"error":"both","durationMs":12,"reminder":"again"})");
  EXPECT_EQ(jsonrecord::write(tool_success("x")).dump(), R"({"success":true,"result":"x","durationMs":0})");
}

TEST(ToolRecords, FailureMessagesNameTheToolAndTheArgument) {
  EXPECT_EQ(tool_requires("web_fetch", "url"), "web_fetch requires `url`.");
  // The third argument puts a word for the expected kind before the name. The form below takes
  // free text instead and adds no backquotes.
  EXPECT_EQ(tool_requires("bash_logs", "handle", "numeric"), "bash_logs requires numeric `handle`.");
  EXPECT_EQ(tool_requires_thing("run_command", "app handle"), "run_command requires app handle.");
}

// ---- Argument rules ----------------------------------------------------------------------

struct ArgCase {
  const char* what;
  json args;
  // In this and the fields below, an expected value left as {} means that the reader must return
  // nothing.
  std::optional<std::uint64_t> count;    // uint_arg(args, "n")
  std::optional<std::int64_t> signed_n;  // int_arg(args, "n")
  std::optional<std::string> command;    // string_arg(args, "command", "cmd")
  std::optional<std::string> path;       // first_nonblank_string_arg(args, {"path", "file"})
  std::optional<bool> flag;              // bool_arg(args, "flag")
};

TEST(ToolArguments, OneSetOfRules) {
  // No reader converts. 5.0 is held as a floating-point number, so both integer readers refuse it
  // although it is whole, and "5" stays text. -1 is refused as a count but accepted as a signed
  // number. Arguments that are an array, a string or null simply have no members, so each reader
  // returns nothing instead of throwing.
  const std::vector<ArgCase> cases = {
      {"a whole number", {{"n", 5}}, 5, 5, {}, {}, {}},
      {"a signed whole number", {{"n", json(std::int64_t{7})}}, 7, 7, {}, {}, {}},
      {"zero", {{"n", 0}}, 0, 0, {}, {}, {}},
      {"a fraction that is whole", json::parse(R"({"n":5.0})"), {}, {}, {}, {}, {}},
      {"digits in a string", {{"n", "5"}}, {}, {}, {}, {}, {}},
      {"negative", {{"n", -1}}, {}, -1, {}, {}, {}},
      {"a command that is a number decides alone", {{"command", 5}, {"cmd", "ls"}}, {}, {}, {}, {}, {}},
      {"a null command decides alone", {{"command", nullptr}, {"cmd", "ls"}}, {}, {}, {}, {}, {}},
      {"the second name when the first is missing", {{"cmd", "ls"}}, {}, {}, "ls", {}, {}},
      {"the first name first", {{"command", "pwd"}, {"cmd", "ls"}}, {}, {}, "pwd", {}, {}},
      {"a blank path, then the file", {{"path", "   "}, {"file", "a.txt"}}, {}, {}, {}, "a.txt", {}},
      {"a path kept untrimmed", {{"path", " a b "}, {"file", "c"}}, {}, {}, {}, " a b ", {}},
      {"a path of Unicode spaces is blank", {{"path", "\u3000\u00a0"}}, {}, {}, {}, {}, {}},
      {"a path that is not text", {{"path", 3}, {"file", "f"}}, {}, {}, {}, "f", {}},
      {"a flag", {{"flag", false}}, {}, {}, {}, {}, false},
      {"a flag written as text or number", {{"flag", "true"}, {"n", true}}, {}, {}, {}, {}, {}},
      {"an array as arguments", json::array({"n", 5, "path", "x"}), {}, {}, {}, {}, {}},
      {"a string as arguments", "command", {}, {}, {}, {}, {}},
      {"null as arguments", nullptr, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A C++ int such as 5 is stored as a signed JSON number, so the count reader has to accept
    // signed values that are not negative, as well as unsigned ones.
    EXPECT_EQ(uint_arg(c.args, "n"), c.count);
    EXPECT_EQ(int_arg(c.args, "n"), c.signed_n);
    // The first name that is present decides, even with a value of the wrong type: {"command": 5,
    // "cmd": "ls"} gives nothing, not "ls". The second name counts only when the first is absent.
    EXPECT_EQ(string_arg(c.args, "command", "cmd"), c.command);
    // This reader does go on to the next name: a path of 3 or of three spaces is passed over and
    // `file` is used. Unicode spaces count as blank too, yet a value that is accepted keeps its
    // outer spaces, as " a b " does.
    EXPECT_EQ(first_nonblank_string_arg(c.args, {"path", "file"}), c.path);
    EXPECT_EQ(bool_arg(c.args, "flag"), c.flag);
  }
  // A number beyond the signed range is still a count.
  json big = {{"n", std::uint64_t{1} << 63}};
  // 2^63 is one more than the largest signed 64-bit value. The signed reader must give nothing
  // here, since a plain cast would turn the number negative.
  EXPECT_EQ(uint_arg(big, "n"), std::uint64_t{1} << 63);
  EXPECT_EQ(int_arg(big, "n"), std::nullopt);
}

// ---- Routing ------------------------------------------------------------------------------

// Every tool the dispatcher knows, and the aliases that run one of them.
constexpr std::array<std::string_view, 57> kTools = {"read_file",          "read_image",
                                                     "list_dir",           "find_by_name",
                                                     "grep_search",        "repo_index",
                                                     "repo_map",           "write_file",
                                                     "edit_file",          "delete_file",
                                                     "apply_patch",        "run_command",
                                                     "bash_background",    "bash_logs",
                                                     "bash_list",          "bash_kill",
                                                     "job_list",           "job_status",
                                                     "job_cancel",         "schedule_create",
                                                     "schedule_list",      "schedule_cancel",
                                                     "checkpoint",         "restore_checkpoint",
                                                     "rollback_turn",      "read_spill",
                                                     "list_skills",        "load_skill",
                                                     "ide_sidepane",       "mcp_call",
                                                     "mcp_list",           "mcp_server_status",
                                                     "mcp_list_resources", "mcp_read_resource",
                                                     "mcp_list_prompts",   "mcp_get_prompt",
                                                     "memory_search",      "memory_save",
                                                     "record_artifact",    "todo_read",
                                                     "todo_write",         "update_session_title",
                                                     "verify_project",     "web_search",
                                                     "web_fetch",          "browser",
                                                     "computer_use",       "android",
                                                     "ask_user",           "lsp",
                                                     "gui_control",        "execute_sql",
                                                     "call_connector",     "blackboard_read",
                                                     "blackboard_write",   "search_visual_assets",
                                                     "mcp_add_server"};
// Each pair is the alias, then the tool it runs. The second name must also stand in kTools,
// because the alias rows are copied from the rows built from that list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAliases = {{{"read", "read_file"},
                                                                                    {"list", "list_dir"},
                                                                                    {"list_files", "list_dir"},
                                                                                    {"glob", "find_by_name"},
                                                                                    {"grep", "grep_search"},
                                                                                    {"torvgrep", "grep_search"},
                                                                                    {"create_file", "write_file"},
                                                                                    {"bash_run", "run_command"},
                                                                                    {"cu", "computer_use"}}};

// The four tools whose rows take the lane lock. create_file is not named here because it gets the
// lock from the write_file row it copies.
constexpr bool is_write_tool(std::string_view name) {
  return name == "write_file" || name == "edit_file" || name == "delete_file" || name == "apply_patch";
}

// Answers which handler ran, with what it was handed.
template <std::size_t I>
ToolExecutionResult spy(const ToolCall& call, ToolCallContext&) {
  // Each index makes a separate function, which is how a plain function pointer can know its tool:
  // spy<0> answers "read_file" and spy<7> answers "write_file".
  return tool_success({{"ran", kTools[I]}, {"args", call.arguments}, {"callId", call.call_id}});
}

// Answers with the two halves of the name and no `ran` key, so its result cannot be taken for that
// of a built-in tool's spy.
ToolExecutionResult mcp_spy(std::string_view server, std::string_view tool, const ToolCall& call, ToolCallContext&) {
  return tool_success({{"server", server}, {"tool", tool}, {"args", call.arguments}});
}

// The index sequence unfolds into one row for each name, in the order of kTools. A loop could not
// do this, since the index has to be a template argument of spy.
template <std::size_t... I>
constexpr std::array<ToolRoute, sizeof...(I)> spy_tool_routes(std::index_sequence<I...>) {
  // Index 7 is write_file and gives a lane-locked row; index 0 is read_file and gives a plain one.
  return {(is_write_tool(kTools[I]) ? lane_locked_route(kTools[I], &spy<I>) : tool_route(kTools[I], &spy<I>))...};
}
// The sequence takes its length from kTools, so a name added there gets its spy and its row
// without a change here.
constexpr auto kSpyTools = spy_tool_routes(std::make_index_sequence<kTools.size()>{});

constexpr std::array<ToolRoute, kAliases.size()> spy_alias_routes() {
  // Rows start out empty and are filled only when the primary's name is found. An alias for a name
  // outside kTools would leave its row without a name or handler.
  std::array<ToolRoute, kAliases.size()> out{};
  for (std::size_t i = 0; i < kAliases.size(); ++i)
    for (const ToolRoute& r : kSpyTools)
      if (r.name == kAliases[i].second) out[i] = alias_route(kAliases[i].first, r);
  return out;
}
constexpr auto kSpyTable = concat_tool_routes(kSpyTools, spy_alias_routes());
// 57 tools and 9 aliases make 66 rows. The check runs at compile time, so adding a name means
// changing this number as well as the array sizes.
static_assert(kSpyTable.size() == 66 && tool_routes_well_formed(kSpyTable));

const ToolTable kSpies{kSpyTable, &mcp_spy};

// Uses a new context and the same call id each time, so nothing kept in the context passes from
// one call to the next.
ToolExecutionResult run(const ToolTable& table, std::string_view name, const json& args = json::object()) {
  ToolCallContext ctx;
  return dispatch_tool(table, "call-1", name, args, ctx, std::chrono::steady_clock::now());
}

TEST(ToolRouting, EveryNameReachesItsToolAndAliasesRunTheirTool) {
  const json args = {{"path", "a.txt"}, {"n", 1}};
  for (std::string_view name : kTools) {
    auto r = run(kSpies, name, args);
    EXPECT_TRUE(r.success) << name;
    // Compares the whole result, so a handler that is given changed arguments or another call id
    // fails as surely as a wrong route.
    EXPECT_EQ(r.result, (json{{"ran", name}, {"args", args}, {"callId", "call-1"}})) << name;
  }
  for (auto [alias, primary] : kAliases) {
    // The spy behind an alias reports the primary's name in `ran`: "grep" and "torvgrep" both
    // answer "grep_search".
    EXPECT_EQ(jsonrecord::write(run(kSpies, alias, args)), jsonrecord::write(run(kSpies, primary, args))) << alias;
    const ToolRoute* row = find_tool_route(kSpies, alias);
    // The lookup returns a pointer, so stop here before the lines below read through a null one.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->primary, primary);
    // Of the aliased tools only write_file is lane-locked, so create_file is the one alias that
    // must carry the lock. Losing it would let the same write run without the lock under its other
    // name.
    EXPECT_EQ(row->lane_lock, alias == "create_file");
  }
  // Arguments that are not an object are handed on unchanged; the tool finds no members.
  EXPECT_EQ(run(kSpies, "cu", json::array({1})).result["args"], json::array({1}));
}

TEST(ToolRouting, NamesAreExactAndUnknownOnesAnswerWithTheNameAsReceived) {
  // Case and outer spaces count, so neither "Read_File" nor " read_file" is matched to the tool.
  // "mcp__docs" has the prefix but no second separator, and "mcp_docs__x" has only one underscore
  // where the prefix needs two.
  for (std::string_view name : {"Read_File", " read_file", "read_file ", "delegate_task", "subagent", "team_task_list",
                                "mcp__docs", "mcp__", "mcp_docs__x", ""}) {
    auto r = run(kSpies, name);
    EXPECT_FALSE(r.success) << name;
    EXPECT_EQ(r.result, nullptr);
    // The name is put in as it came, so " read_file" keeps its space in the message and the reader
    // can see why it did not match.
    EXPECT_EQ(r.error, "Unknown or unsupported tool `" + std::string(name) + "`.");
    EXPECT_FALSE(r.reminder);
  }
  ToolCallContext ctx;
  // The caller passes the start time. Setting it 1500 ms back shows that the duration is counted
  // from there, and that an unknown tool's answer carries it too.
  auto late = dispatch_tool(kSpies, "c", "nope", json::object(), ctx, std::chrono::steady_clock::now() - 1500ms);
  EXPECT_GE(late.duration_ms, 1500u);
  // The wide upper limit leaves room for a slow machine but still catches a wrong unit: 1500 ms
  // given in microseconds would be 1,500,000.
  EXPECT_LT(late.duration_ms, 60'000u);
}

TEST(ToolRouting, McpNamesSplitAtTheFirstSeparatorAfterThePrefix) {
  const json args = {{"q", "x"}};
  struct Case {
    std::string_view name, server, tool;
  };
  // After the prefix, "docs__a__b" is cut at its first "__", so the tool keeps the second one as
  // "a__b". In "mcp____x" the separator follows the prefix at once, which leaves the server empty.
  // An empty half on either side is still handed to the MCP handler rather than refused as
  // unknown.
  for (auto c : {Case{"mcp__docs__search", "docs", "search"}, Case{"mcp__docs__a__b", "docs", "a__b"},
                 Case{"mcp____x", "", "x"}, Case{"mcp__docs__", "docs", ""}}) {
    auto r = run(kSpies, c.name, args);
    EXPECT_EQ(r.result, (json{{"server", c.server}, {"tool", c.tool}, {"args", args}})) << c.name;
  }
  // Until the MCP tool call is routed, such names are unknown.
  const ToolTable without_mcp{kSpyTable, nullptr};
  // The spy table got this same name through to its handler above, so the missing handler alone
  // makes it unknown.
  EXPECT_EQ(run(without_mcp, "mcp__docs__search").error, "Unknown or unsupported tool `mcp__docs__search`.");
}

ToolExecutionResult throws(const ToolCall&, ToolCallContext&) { throw std::runtime_error("disk on fire"); }

TEST(ToolRouting, AToolThatThrowsAnswersItsMessage) {
  constexpr std::array kRoutes = {tool_route("boom", &throws)};
  auto r = run(ToolTable{kRoutes}, "boom");
  EXPECT_FALSE(r.success);
  // The dispatcher catches the exception and puts its what() text in the answer as it stands, with
  // no tool name added. Without that catch the throw would end the test at the call.
  EXPECT_EQ(r.error, "disk on fire");
}

// The product's table holds exactly the tools whose code exists; each tool's owner adds its
// names here as it lands.
TEST(ToolRouting, TheProductTableHoldsOnlyRealTools) {
  // A sorted list rather than a set, so that a name entered twice in the table makes the
  // comparison fail.
  std::vector<std::string_view> names;
  for (const ToolRoute& r : builtin_tool_table().routes) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  // The groups below add to this list and it is sorted before comparing, so the order in which
  // names are written does not matter. Together they hold 10 + 15 + 15 + 7 + 8 + 6 + 1 + 4 = 66
  // names, as many as the spy table has rows.
  std::vector<std::string_view> expected = {
      "ask_user", "blackboard_read", "blackboard_write", "call_connector",      "execute_sql", "gui_control",
      "lsp",      "read_spill",      "record_artifact",  "search_visual_assets"};
  // The command, job, schedule, checkpoint and rollback tools.
  for (std::string_view name : {"run_command", "bash_run", "bash_background", "bash_logs", "bash_list", "bash_kill",
                                "job_list", "job_status", "job_cancel", "schedule_create", "schedule_list",
                                "schedule_cancel", "checkpoint", "restore_checkpoint", "rollback_turn"})
    expected.push_back(name);
  // The file tools and their aliases.
  for (std::string_view name :
       {"read_file", "read", "read_image", "list_dir", "list", "list_files", "find_by_name", "glob", "list_skills",
        "load_skill", "write_file", "create_file", "edit_file", "delete_file", "apply_patch"})
    expected.push_back(name);
  // The search, repository and memory tools.
  for (std::string_view name :
       {"grep_search", "grep", "torvgrep", "repo_index", "repo_map", "memory_search", "memory_save"})
    expected.push_back(name);
  // The MCP tools.
  for (std::string_view name : {"mcp_list", "mcp_call", "mcp_list_resources", "mcp_read_resource", "mcp_list_prompts",
                                "mcp_get_prompt", "mcp_server_status", "mcp_add_server"})
    expected.push_back(name);
  // The web, checklist, title and side-pane tools.
  for (std::string_view name :
       {"web_search", "web_fetch", "todo_write", "todo_read", "update_session_title", "ide_sidepane"})
    expected.push_back(name);
  // Project verification.
  expected.push_back("verify_project");
  // The browser, desktop and Android device tools.
  for (std::string_view name : {"browser", "computer_use", "cu", "android"}) expected.push_back(name);
  // Both lists must be in the same order, because vectors are compared element by element.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Ties the product's table to the lists at the top: a new tool has to be entered in kTools or
  // kAliases as well, and so gets a spy row and the routing checks.
  for (std::string_view name : names) {
    EXPECT_TRUE(is_dispatched_tool(name));
    const bool alias = std::any_of(kAliases.begin(), kAliases.end(), [&](const auto& a) { return a.first == name; });
    EXPECT_TRUE(alias || std::find(kTools.begin(), kTools.end(), name) != kTools.end()) << name;
  }
  EXPECT_FALSE(is_dispatched_tool("no_such_tool"));
  // Server tool names are routed to the MCP tool call; a name without the second "__" is not.
  EXPECT_TRUE(is_dispatched_tool("mcp__docs__search"));
  EXPECT_FALSE(is_dispatched_tool("mcp__docs"));
  ToolCallContext ctx;
  // No table is passed here, unlike in `run`, and the unknown name gets the same wording as it
  // does from the spy table.
  auto r = dispatch_tool("c", "no_such_tool", json::object(), ctx, std::chrono::steady_clock::now());
  EXPECT_EQ(r.error, "Unknown or unsupported tool `no_such_tool`.");
}

}  // namespace
}  // namespace torvanel::harness
