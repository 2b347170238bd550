// What the model is told of the tools: the fixed entries, byte for byte where it matters, the
// shape of every schema, and the catalogue's order, groups and routing filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "modules/harness/tools/android_tool.hpp"
#include "modules/harness/tools/catalogue.hpp"
#include "modules/harness/tools/definitions.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {
namespace {

std::vector<ToolDefinition> fixed_entries() {
  auto all = workspace_tool_definitions();
  for (auto& d : general_tool_definitions()) all.push_back(d);
  for (auto& d : application_tool_definitions(std::nullopt)) all.push_back(d);
  return all;
}

const ToolDefinition& named(const std::vector<ToolDefinition>& all, std::string_view name) {
  auto it = std::find_if(all.begin(), all.end(), [&](const ToolDefinition& d) { return d.name == name; });
  if (it == all.end()) throw std::runtime_error("no entry " + std::string(name));
  return *it;
}

std::string entry_bytes(const ToolDefinition& d) {
  return json{{"name", d.name}, {"description", d.description}, {"inputSchema", d.input_schema}}.dump();
}

TEST(ToolDefinitions, GoldenEntries) {
  // run_command and computer_use carry the wording of this system: bash, its exit statuses,
  // and the X11 desktop; mcp_add_server tells the model the call waits for the user.
  const std::vector<std::pair<std::string_view, std::string_view>> golden = {
      {"edit_file",
       R"json({"description":"Targeted search-and-replace edit on an existing workspace file with 4-tier matching and revision safety.","inputSchema":{"properties":{"expected_revision":{"type":"string"},"new_string":{"type":"string"},"old_string":{"type":"string"},"path":{"type":"string"},"replace_all":{"type":"boolean"}},"required":["path","old_string","new_string"],"type":"object"},"name":"edit_file"})json"},
      {"web_search",
       R"json({"description":"Search the web for current information. Returns an optional summary answer and a list of source URLs; several queries in one call are merged and deduplicated.","inputSchema":{"properties":{"queries":{"description":"1–10 search queries; their results are merged.","items":{"type":"string"},"maxItems":10,"minItems":1,"type":"array"}},"required":["queries"],"type":"object"},"name":"web_search"})json"},
      {"computer_use",
       R"json({"description":"Drive a screen: capture it (the screenshot comes back as an image you can see), then click, type, press keys or scroll at pixel coordinates. Target 'desktop' controls the X11 session (AT-SPI to find elements, XTest for input); target 'page' controls the built-in browser tab. Capture first, decide a point, act, then capture again to confirm.","inputSchema":{"properties":{"action":{"enum":["capture","click","type","key","scroll","find"],"type":"string"},"button":{"enum":["left","right","middle"],"type":"string"},"click_count":{"minimum":1,"type":"integer"},"delta":{"description":"Wheel delta; positive scrolls down.","type":"integer"},"full_page":{"description":"Capture beyond the viewport, for page captures.","type":"boolean"},"include_image":{"description":"Attach the screenshot as an image you can see. On by default; set false for a text-only consumer.","type":"boolean"},"keys":{"description":"Key or chord, e.g. Enter, Tab, Control+s.","type":"string"},"limit":{"maximum":200,"minimum":1,"type":"integer"},"query":{"description":"Name or title to look for, for find.","type":"string"},"target":{"description":"Defaults to desktop.","enum":["desktop","page"],"type":"string"},"text":{"description":"Text to type.","type":"string"},"x":{"description":"Screen x in pixels, for click and scroll.","type":"integer"},"y":{"description":"Screen y in pixels, for click and scroll.","type":"integer"}},"required":["action"],"type":"object"},"name":"computer_use"})json"},
      {"verify_project",
       R"json({"description":"Discover and run project verification checks (typecheck, lint, test, cargo check).","inputSchema":{"properties":{"commands":{"items":{"properties":{"command":{"type":"string"},"id":{"type":"string"},"label":{"type":"string"}},"required":["command"],"type":"object"},"type":"array"},"cwd":{"type":"string"}},"type":"object"},"name":"verify_project"})json"},
      {"bash_list",
       R"json({"description":"List background processes this session started (handles from bash_background) with their status. This is an inventory of handles, not a check of ports or servers: a server started outside this session, or one that has already exited, is never listed. To learn whether something is serving a loopback port, probe that port yourself.","inputSchema":{"properties":{},"type":"object"},"name":"bash_list"})json"},
      {"run_command",
       R"json({"description":"Run a single-line shell command in the workspace (detaches long commands cleanly to background and returns a handle). The command runs in bash, and the result carries its exit code separately from stdout and stderr. A command killed by a signal inside the shell shows bash's status, 128 plus the signal number (137 for SIGKILL); a command ended by bash_kill settles as exit 1; a shell ended by a signal from elsewhere has no exit code. Confirm the cause before reading exit 1 or 128+n as the command's own failure.","inputSchema":{"properties":{"command":{"type":"string"},"cwd":{"type":"string"},"timeout_secs":{"type":"integer"}},"required":["command"],"type":"object"},"name":"run_command"})json"},
      {"mcp_add_server",
       R"json({"description":"Add an MCP server to mcp.json and connect it: a local stdio server by `command` and `args`, or a remote endpoint by `url`. The user is shown the exact command line and must approve it before it starts, so the call waits for that answer. Once connected, the server's tools become callable on the next message.","inputSchema":{"properties":{"args":{"description":"The command's arguments, one word each; no shell reads them.","items":{"type":"string"},"type":"array"},"command":{"description":"Program of a local stdio server.","type":"string"},"env":{"description":"Environment variables the server starts with.","type":"object"},"name":{"description":"Server name; characters other than letters, digits, '.', '_' and '-' become '-'.","type":"string"},"url":{"description":"Remote MCP endpoint; without a command it runs as `npx -y mcp-remote <url>`.","type":"string"}},"required":["name"],"type":"object"},"name":"mcp_add_server"})json"},
  };
  const auto all = fixed_entries();
  for (auto [name, bytes] : golden) EXPECT_EQ(entry_bytes(named(all, name)), bytes) << name;
}

// Checks one parameter schema; `bounds` counts "minimum"/"maximum" seen.
void walk_parameter(const std::string& where, const json& s, int& bounds) {
  static const std::set<std::string> allowed = {"type",  "description", "enum",     "minimum",    "maximum",
                                                "items", "minItems",    "maxItems", "properties", "required"};
  static const std::set<std::string> types = {"string", "integer", "boolean", "array", "object"};
  ASSERT_TRUE(s.is_object()) << where;
  ASSERT_TRUE(s.contains("type") && types.contains(s["type"].get<std::string>())) << where;
  for (const auto& [key, value] : s.items()) {
    EXPECT_TRUE(allowed.contains(key)) << where << " has " << key;
    if (value.is_number()) {
      EXPECT_TRUE(value.is_number_integer()) << where << "." << key;
    }
    if (key == "minimum" || key == "maximum") ++bounds;
    if (key == "enum") {
      EXPECT_FALSE(value.empty()) << where;
      for (const auto& v : value) EXPECT_TRUE(v.is_string()) << where;
    }
  }
  const bool object = s["type"] == "object";
  EXPECT_TRUE(object || (!s.contains("properties") && !s.contains("required"))) << where;
  EXPECT_TRUE(s["type"] == "array" || (!s.contains("items") && !s.contains("minItems") && !s.contains("maxItems")))
      << where;
  if (s.contains("items")) walk_parameter(where + "[]", s["items"], bounds);
  if (s.contains("properties"))
    for (const auto& [name, p] : s["properties"].items()) walk_parameter(where + "." + name, p, bounds);
  if (s.contains("required")) {
    EXPECT_FALSE(s["required"].empty()) << where << ": required is left out rather than empty";
    for (const auto& r : s["required"]) EXPECT_TRUE(s["properties"].contains(r.get<std::string>())) << where;
  }
}

TEST(ToolDefinitions, EverySchemaKeepsToTheAllowedShape) {
  const auto workspace = workspace_tool_definitions();
  const auto general = general_tool_definitions();
  const auto application = application_tool_definitions(std::nullopt);
  EXPECT_EQ(workspace.size(), 25u);
  EXPECT_EQ(general.size(), 18u);
  EXPECT_EQ(application.size(), 3u);  // android waits for its schema's owner
  EXPECT_EQ(application_tool_definitions(json{{"type", "object"}}).size(), 4u);

  std::set<std::string> names;
  for (const auto& d : fixed_entries()) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(names.insert(d.name).second);
    EXPECT_FALSE(d.description.empty());
    const json& s = d.input_schema;
    for (const auto& [key, value] : s.items()) EXPECT_TRUE(key == "type" || key == "properties" || key == "required");
    EXPECT_EQ(s["type"], "object");
    EXPECT_TRUE(s["properties"].is_object());
    int bounds = 0;
    walk_parameter(d.name, s, bounds);
    EXPECT_EQ(s.dump().find("\"default\""), std::string::npos);
    const bool workspace_entry =
        std::any_of(workspace.begin(), workspace.end(), [&](const ToolDefinition& w) { return w.name == d.name; });
    if (workspace_entry) {
      EXPECT_EQ(bounds, d.name == "read_file" ? 2 : 0);
    }
  }
  EXPECT_EQ(named(workspace, "read_file").input_schema["properties"]["start_line"].dump(),
            R"({"minimum":1,"type":"integer"})");

  for (std::string_view none :
       {"bash_list", "job_list", "schedule_list", "list_skills", "todo_read", "mcp_list", "mcp_server_status"})
    EXPECT_EQ(named(fixed_entries(), none).input_schema.dump(), R"({"properties":{},"type":"object"})") << none;
  for (std::string_view optional_only : {"list_dir", "repo_map", "verify_project", "rollback_turn"})
    EXPECT_FALSE(named(workspace, optional_only).input_schema.contains("required")) << optional_only;
  for (const auto& d : general)
    if (d.name != "todo_read" && d.name != "mcp_list" && d.name != "mcp_server_status") {
      EXPECT_TRUE(d.input_schema.contains("required")) << d.name;
    }
  for (std::string_view tool : {"mcp_call", "mcp_get_prompt"})
    EXPECT_EQ(named(general, tool).input_schema["properties"]["arguments"].dump(), R"({"type":"object"})");
  EXPECT_EQ(named(application, "browser").input_schema["properties"]["action"]["enum"].size(), 18u);
}

// ---- The catalogue -------------------------------------------------------------------------

const std::vector<std::string> kCatalogue = {"read_file",
                                             "read_image",
                                             "write_file",
                                             "edit_file",
                                             "apply_patch",
                                             "list_dir",
                                             "find_by_name",
                                             "grep_search",
                                             "repo_index",
                                             "repo_map",
                                             "run_command",
                                             "bash_background",
                                             "bash_logs",
                                             "bash_list",
                                             "bash_kill",
                                             "job_list",
                                             "job_status",
                                             "job_cancel",
                                             "schedule_create",
                                             "schedule_list",
                                             "schedule_cancel",
                                             "verify_project",
                                             "rollback_turn",
                                             "list_skills",
                                             "load_skill",
                                             "read_spill",
                                             "web_fetch",
                                             "web_search",
                                             "todo_write",
                                             "todo_read",
                                             "update_session_title",
                                             "ask_user",
                                             "memory_search",
                                             "memory_save",
                                             "mcp_list",
                                             "mcp_call",
                                             "mcp_list_resources",
                                             "mcp_read_resource",
                                             "mcp_list_prompts",
                                             "mcp_get_prompt",
                                             "mcp_server_status",
                                             "mcp_add_server",
                                             "delegate_task",
                                             "subagent",
                                             "subagent_fork",
                                             "list_agents",
                                             "send_message",
                                             "wait_agent",
                                             "interrupt_agent",
                                             "list_subagent_models",
                                             "team_task_create",
                                             "team_task_list",
                                             "team_task_get",
                                             "team_task_update",
                                             "ide_sidepane",
                                             "browser",
                                             "android",
                                             "computer_use"};

// The owners' entries as fixtures, and every name routed.
CatalogueSources fixture_sources() {
  CatalogueSources s;
  s.orchestration = [] {
    std::vector<ToolDefinition> out;
    for (std::size_t i = 43; i < 54; ++i) out.push_back({kCatalogue[i], "fixture", json{{"type", "object"}}});
    return out;
  };
  s.android_schema = [] { return json{{"properties", {{"action", {{"type", "string"}}}}}, {"type", "object"}}; };
  s.routed = [](std::string_view) { return true; };
  return s;
}

std::vector<std::string> names_of(const std::vector<ToolDefinition>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.name);
  return out;
}

TEST(ToolCatalogue, GroupsInOrder) {
  host::AppContext app;
  const auto sources = fixture_sources();
  const auto all = names_of(builtin_tool_definitions(true, &app, sources));
  EXPECT_EQ(all, kCatalogue);

  struct Case {
    bool workspace, app;
    std::size_t count;
    std::string_view first, last;
  };
  for (auto c :
       {Case{false, false, 29, "read_spill", "team_task_update"}, Case{false, true, 33, "read_spill", "computer_use"},
        Case{true, true, 58, "read_file", "computer_use"}, Case{true, false, 54, "read_file", "team_task_update"}}) {
    auto list = builtin_tool_definitions(c.workspace, c.app ? &app : nullptr, sources);
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front().name, c.first);
    EXPECT_EQ(list.back().name, c.last);
  }
  auto with_app = builtin_tool_definitions(false, &app, sources);
  EXPECT_EQ(named(with_app, "android").input_schema, sources.android_schema().value());
}

TEST(ToolCatalogue, McpEntriesFromTheServersListing) {
  host::AppContext app;
  auto sources = fixture_sources();
  sources.mcp_listing = [](host::AppContext&) {
    return std::optional<std::vector<McpServerTools>>(std::vector<McpServerTools>{
        {"docs",
         {json{{"name", "search"}, {"description", 5}}, json{{"name", "quiet"}, {"description", ""}},
          json{{"name", "bare"}}, json{{"name", "nulled"}, {"inputSchema", nullptr}}, json{{"name", 7}},
          json("not a tool"), json{{"description", "nameless"}},
          json{{"name", "a__b"}, {"description", "d"}, {"inputSchema", {{"type", "object"}, {"x", 1}}}}}},
        {"web", {json{{"name", "search"}, {"inputSchema", "text schema"}}}},
    });
  };
  auto list = builtin_tool_definitions(false, &app, sources);
  ASSERT_EQ(list.size(), 33u + 6u);
  std::vector<std::string> mcp;
  for (std::size_t i = 33; i < list.size(); ++i) mcp.push_back(entry_bytes(list[i]));
  EXPECT_EQ(mcp,
            (std::vector<std::string>{
                R"({"description":"Connected MCP tool","inputSchema":{"type":"object"},"name":"mcp__docs__search"})",
                R"({"description":"","inputSchema":{"type":"object"},"name":"mcp__docs__quiet"})",
                R"({"description":"Connected MCP tool","inputSchema":{"type":"object"},"name":"mcp__docs__bare"})",
                R"({"description":"Connected MCP tool","inputSchema":null,"name":"mcp__docs__nulled"})",
                R"({"description":"d","inputSchema":{"type":"object","x":1},"name":"mcp__docs__a__b"})",
                R"({"description":"Connected MCP tool","inputSchema":"text schema","name":"mcp__web__search"})"}));
  // Without the application handle there are no MCP entries; no registry means none either.
  EXPECT_EQ(builtin_tool_definitions(false, nullptr, sources).size(), 29u);
  sources.mcp_listing = [](host::AppContext&) { return std::optional<std::vector<McpServerTools>>(); };
  EXPECT_EQ(builtin_tool_definitions(false, &app, sources).size(), 33u);
}

TEST(ToolCatalogue, OnlyRoutedToolsAreOffered) {
  host::AppContext app;
  auto sources = fixture_sources();
  sources.routed = [](std::string_view name) { return name != "web_search"; };
  auto list = names_of(builtin_tool_definitions(true, &app, sources));
  EXPECT_EQ(list.size(), 57u);
  EXPECT_EQ(std::find(list.begin(), list.end(), "web_search"), list.end());

  // The tool dispatcher's catalogue: every name it offers is one the dispatcher runs, and it is
  // the whole list but for the orchestration and team-board entries, which the turn loop's own
  // dispatch routes (a turn offers them; see the orchestration tests of the turn loop).
  const std::set<std::string> turn_loop_routed = {
      "delegate_task",    "subagent",       "subagent_fork",   "list_agents",
      "send_message",     "wait_agent",     "interrupt_agent", "list_subagent_models",
      "team_task_create", "team_task_list", "team_task_get",   "team_task_update"};
  auto routed_part = [&](std::vector<std::string> names) {
    std::erase_if(names, [&](const std::string& name) { return turn_loop_routed.contains(name); });
    return names;
  };
  auto product = builtin_tool_definitions(true, &app);
  for (const auto& d : product) EXPECT_TRUE(is_dispatched_tool(d.name)) << d.name;
  EXPECT_EQ(names_of(product), routed_part(kCatalogue));
  EXPECT_EQ(names_of(builtin_tool_definitions(false, &app)),
            routed_part(std::vector<std::string>(kCatalogue.begin() + 25, kCatalogue.end())));
  EXPECT_EQ(names_of(builtin_tool_definitions(false, nullptr)),
            routed_part(std::vector<std::string>(kCatalogue.begin() + 25, kCatalogue.begin() + 54)));
  // The alias runs its tool but is never offered.
  EXPECT_TRUE(is_dispatched_tool("cu"));
  const auto offered = names_of(product);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "cu"), 0);
  // The android entry's schema is its owner's, byte for byte.
  EXPECT_EQ(named(product, "android").input_schema.dump(), android_tool_definition().dump());
}

// The product's own orchestration and team-board entries: in the catalogue's places, each
// schema in the shape every entry keeps; offered once their names count as routed.
TEST(ToolCatalogue, TheOrchestrationAndTeamBoardEntries) {
  CatalogueSources sources = builtin_catalogue_sources();
  sources.routed = [](std::string_view) { return true; };
  const auto list = builtin_tool_definitions(false, nullptr, sources);
  const std::vector<std::string> expected(kCatalogue.begin() + 25, kCatalogue.begin() + 54);
  EXPECT_EQ(names_of(list), expected);
  ASSERT_EQ(list.size(), 29u);
  for (std::size_t i = 18; i < list.size(); ++i) {
    const ToolDefinition& d = list[i];
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(d.description.empty());
    EXPECT_EQ(d.input_schema["type"], "object");
    int bounds = 0;
    walk_parameter(d.name, d.input_schema, bounds);
    EXPECT_EQ(bounds, 0);
  }
  const std::vector<std::pair<std::string_view, std::string_view>> schemas = {
      {"list_agents", R"({"properties":{},"type":"object"})"},
      {"wait_agent",
       R"({"properties":{"timeout_ms":{"description":"Wait timeout in ms (1000..300000, default 30000).","type":"integer"}},"type":"object"})"},
      {"team_task_get", R"({"properties":{"task_id":{"type":"string"}},"required":["task_id"],"type":"object"})"},
  };
  for (auto [name, bytes] : schemas) EXPECT_EQ(named(list, name).input_schema.dump(), bytes) << name;
  EXPECT_EQ(named(list, "subagent").input_schema["required"], json::array({"role", "prompt"}));
  EXPECT_EQ(named(list, "team_task_update").input_schema["required"],
            json::array({"task_id", "expected_revision", "action"}));
  EXPECT_EQ(named(list, "team_task_update").input_schema["properties"]["action"]["enum"].size(), 8u);

  // The dispatcher does not run them, so the product's catalogue alone leaves them out.
  for (const auto& d : builtin_tool_definitions(false, nullptr)) EXPECT_TRUE(is_dispatched_tool(d.name)) << d.name;
}

}  // namespace
}  // namespace torvanel::harness
