/*
 * Builds the tool entries a model is offered, as five separate lists: workspace, general,
 * application, subagent and team. Small helpers make JSON Schema fragments, object_of() joins them
 * into the schema of a tool's arguments, and entry() packs that with a name and description into a
 * ToolDefinition. The list functions build their result anew on each call and share no mutable
 * state, so they can be called in any order. The schemas describe arguments to the model; no call
 * is checked or run here. An entry's name is also the key the catalogue tests for a route, so a
 * name changed here alone makes the entry drop out of the offer.
 */
#include "modules/harness/tools/definitions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace torvanel::harness {

namespace {

// ---- Schema building -------------------------------------------------------------------

struct Param {
  // Borrowed, not copied, until object_of() turns it into a key. The callers here pass literals,
  // which outlive the Param; a view into a string that dies earlier would dangle.
  std::string_view name;
  // The finished fragment for this one parameter, nested objects and lists included.
  json schema;
  // req() and opt() fill this struct by position, so the order name, schema, required has to stay
  // as it is.
  bool required = false;
};

// The base of the other fragments. An empty description adds no key: typed("integer") gives
// {"type": "integer"}, and typed("integer", "Rows") adds "description": "Rows" to it.
json typed(std::string_view type, std::string_view description = {}) {
  json s = {{"type", type}};
  if (!description.empty()) s["description"] = description;
  return s;
}
json text(std::string_view description = {}) { return typed("string", description); }
json integer(std::string_view description = {}) { return typed("integer", description); }
json flag(std::string_view description = {}) { return typed("boolean", description); }
// A text restricted to the given values, kept in the order written: choice({"auto", "regex"})
// gives {"type": "string", "enum": ["auto", "regex"]}. The array is created before the loop, so an
// empty list would give an empty "enum" and not a null one.
json choice(std::initializer_list<std::string_view> values, std::string_view description = {}) {
  json s = text(description);
  s["enum"] = json::array();
  for (std::string_view v : values) s["enum"].push_back(v);
  return s;
}
// Adds limits to a number's fragment. Presence is tested, not value, so a minimum of 0 is written
// too; an upper limit alone needs std::nullopt as the second argument. The keys "minimum" and
// "maximum" apply to numbers, so they do not limit the length of a list or a text.
json bounded(json s, std::optional<int> minimum, std::optional<int> maximum = std::nullopt) {
  if (minimum) s["minimum"] = *minimum;
  if (maximum) s["maximum"] = *maximum;
  return s;
}
// The description belongs to the array itself; a description for the elements goes into the items
// fragment before it is passed in.
json list_of(json items, std::string_view description = {}) {
  json s = typed("array", description);
  s["items"] = std::move(items);
  return s;
}
// An object with no "properties" at all, for values whose keys are not known here, such as the
// arguments of another server's tool. object_of({}) differs by writing an explicit empty
// "properties".
json bare_object() { return typed("object"); }

// An object schema: its parameters in order, "required" listing the required ones in that
// order and left out when there are none.
json object_of(std::initializer_list<Param> params) {
  // "properties" starts as an empty object so that a tool without parameters still carries
  // {"properties": {}}; object_of({}) is how such tools are written below.
  json s = {{"type", "object"}, {"properties", json::object()}};
  json required = json::array();
  for (const Param& p : params) {
    // The elements of an initializer_list are const, so the schema is copied here, not moved. A
    // name given twice would overwrite its first schema yet appear twice in "required" if both
    // were required.
    s["properties"][std::string(p.name)] = p.schema;
    if (p.required) required.push_back(p.name);
  }
  // JSON Schema draft 4 does not accept an empty "required" array, so omitting the key keeps the
  // schemas of tools with only optional parameters valid under it as well.
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}

// With opt(), the way to write a parameter so that its call site says whether it is needed. In
// object_of({req("path", text()), opt("limit", integer())}) both names become properties, and
// "required" is ["path"].
Param req(std::string_view name, json schema) { return {name, std::move(schema), true}; }
Param opt(std::string_view name, json schema) { return {name, std::move(schema), false}; }

// Copies both views into strings the definition owns, so the result does not depend on the
// arguments' lifetime. Name and description have the same type and are passed by position:
// swapping them would still compile.
ToolDefinition entry(std::string_view name, std::string_view description, json schema) {
  return ToolDefinition{std::string(name), std::string(description), std::move(schema)};
}

// ---- Long descriptions -------------------------------------------------------------------

constexpr std::string_view kRunCommand =
    "Run a single-line shell command in the workspace (detaches long commands cleanly to background and returns "
    "a handle). The command runs in bash, and the result carries its exit code separately from stdout and stderr. "
    "A command killed by a signal inside the shell shows bash's status, 128 plus the signal number (137 for "
    "SIGKILL); a command ended by bash_kill settles as exit 1; a shell ended by a signal from elsewhere has no exit "
    "code. Confirm the cause before reading exit 1 or 128+n as the command's own failure.";

// Tells the model what an absent row means: a server missing from this list may still be running,
// so the list cannot serve as proof that a port is free.
constexpr std::string_view kBashList =
    "List background processes this session started (handles from bash_background) with their status. This is an "
    "inventory of handles, not a check of ports or servers: a server started outside this session, or one that has "
    "already exited, is never listed. To learn whether something is serving a loopback port, probe that port "
    "yourself.";

// The guidance on when to call lives here, while the 60 character limit is in the description of
// the `title` parameter. Both are prose; the schema sets no "maxLength".
constexpr std::string_view kUpdateSessionTitle =
    "Update the current chat session's title (which also updates its tab and sidebar name in real time). Call it "
    "after 2+ turns, once there is enough context about the session's actual work to give it a concise 3-6 word "
    "title.";

// The six panel names quoted here are repeated in the `view` choice of the `ide_sidepane` entry. A
// panel added or renamed in one place has to be changed in the other, or the text promises a value
// the schema excludes.
constexpr std::string_view kIdeSidepane =
    "Control the IDE's unified right-hand Sidepane: open a file in the editor, open or navigate the internal "
    "Browser tab, open a Terminal tab, open a panel ('files', 'source-control', 'processes', 'search', 'artifacts', "
    "'side-thread'), open a Git diff, or collapse/expand the Sidepane. `open_browser` refuses a loopback URL on "
    "which nothing is listening and names the port, so start the server first; the `browser` tool's navigate "
    "checks the same way and loads the page in this same tab.";

// `openInApp` is described here and not in the schema, because `params` is declared as an object
// without listed keys. Removing this sentence would leave the model no sign that the option
// exists.
constexpr std::string_view kBrowser =
    "Drive the browser using agent-browser (browser-use) with built-in CDP fallback: navigate, snapshot, extract, "
    "eval, click, type, press_keys, scroll, wait_for, screenshot, back, reload, find, select, new_tab, close_tab, "
    "list_tabs. Navigating opens the URL in the in-app Browser pane, so the user sees what you see; pass "
    "`openInApp: false` in params for an invisible check. A loopback navigation on which nothing is listening "
    "fails immediately and names the port instead of timing out.";

// Names its actions in prose, but the schema that goes with it comes from the caller of
// application_tool_definitions(). The two are kept in different places and have to be changed
// together.
constexpr std::string_view kAndroid =
    "Drive an Android device or emulator over adb. `devices` lists attached devices and available AVDs, "
    "`screencap` returns the screen as an image you can see along with its pixel size, then `tap`, `swipe`, `text` "
    "and `key` act on it at those coordinates. `launch` opens a component or package, `install` side-loads an APK, "
    "`start_avd` boots an emulator. The user sees every action live in the device panel.";

// The advice to capture first matters because `x` and `y` are pixel coordinates, which the model
// reads off the screenshot it was just given.
constexpr std::string_view kComputerUse =
    "Drive a screen: capture it (the screenshot comes back as an image you can see), then click, type, press keys "
    "or scroll at pixel coordinates. Target 'desktop' controls the X11 session (AT-SPI to find elements, XTest for "
    "input); target 'page' controls the built-in browser tab. Capture first, decide a point, act, then capture "
    "again to confirm.";

// Warns the model of two delays: the call waits for the user's answer, and the new server's tools
// can be called from the next message on, not within the same one.
constexpr std::string_view kMcpAddServer =
    "Add an MCP server to mcp.json and connect it: a local stdio server by `command` and `args`, or a remote "
    "endpoint by `url`. The user is shown the exact command line and must approve it before it starts, so the call "
    "waits for that answer. Once connected, the server's tools become callable on the next message.";

}  // namespace

// The entries for a turn that has a workspace. The order of the push_back calls is the order of
// the result, and the number reserved equals the entries added; a wrong number would cost a
// reallocation, not an entry.
std::vector<ToolDefinition> workspace_tool_definitions() {
  std::vector<ToolDefinition> out;
  out.reserve(25);
  // Lines count from 1, so 0 lies outside the schema for both parameters. No maximum is given, and
  // since the two are optional a call may name either, both or neither.
  out.push_back(entry("read_file", "Read a file inside the workspace with optional 1-indexed line range.",
                      object_of({req("path", text()), opt("start_line", bounded(integer(), 1)),
                                 opt("end_line", bounded(integer(), 1))})));
  out.push_back(entry("read_image",
                      "Read a PNG/JPEG/WebP/GIF file and return the image itself. Large images are downscaled "
                      "automatically; do not install image libraries or create thumbnails to inspect an image.",
                      object_of({req("file_path", text("Path to the image file, resolved inside the workspace."))})));
  out.push_back(entry("write_file", "Create or overwrite a workspace file atomically.",
                      object_of({req("path", text()), req("content", text())})));
  // `expected_revision` is an optional text here, unlike the required integer of the same name in
  // `team_task_update`; the two are not interchangeable.
  out.push_back(entry("edit_file",
                      "Targeted search-and-replace edit on an existing workspace file with 4-tier matching and "
                      "revision safety.",
                      object_of({req("path", text()), req("old_string", text()), req("new_string", text()),
                                 opt("replace_all", flag()), opt("expected_revision", text())})));
  out.push_back(entry("apply_patch", "Apply a multi-file `*** Begin Patch` ... `*** End Patch` diff block cleanly.",
                      object_of({req("patch", text())})));
  out.push_back(entry("list_dir", "List immediate children of a directory.",
                      object_of({opt("path", text()), opt("show_hidden", flag()), opt("max_results", integer())})));
  out.push_back(entry("find_by_name", "Find files in the workspace matching a glob pattern (gitignore-aware).",
                      object_of({req("pattern", text()), opt("path", text()), opt("max_results", integer())})));
  out.push_back(
      entry("grep_search", "Search file contents across the workspace with optional include globs.",
            object_of({req("query", text()), opt("path", text()), opt("include", text()), opt("case_sensitive", flag()),
                       opt("mode", choice({"auto", "literal", "regex"})), opt("max_results", integer())})));
  // One schema serves all five operations, so `query` and `path` are optional even though a given
  // operation may call for one of them. The same pattern recurs in other entries that take an
  // `operation` or `action`.
  out.push_back(
      entry("repo_index", "Query indexed symbols, entry points, and relative importers across the repository.",
            object_of({req("operation", choice({"summary", "search", "importers", "file_symbols", "entry_points"})),
                       opt("query", text()), opt("path", text()), opt("limit", integer())})));
  out.push_back(entry("repo_map", "Render a compact centrality-ranked codebase symbol map.",
                      object_of({opt("query", text()), opt("max_files", integer())})));
  out.push_back(entry("run_command", kRunCommand,
                      object_of({req("command", text()), opt("cwd", text()), opt("timeout_secs", integer())})));
  out.push_back(entry("bash_background",
                      "Start a long-running background process (server, watcher) and return its handle.",
                      object_of({req("command", text()), opt("cwd", text())})));
  // Process handles are integers, while the `job_id` of the job entries below is a text. The
  // differing types keep a model from passing one where the other is expected.
  out.push_back(entry("bash_logs", "Read captured output logs for a background process handle.",
                      object_of({req("handle", integer()), opt("since_offset", integer())})));
  out.push_back(entry("bash_list", kBashList, object_of({})));
  out.push_back(entry("bash_kill", "Terminate a background process by handle.", object_of({req("handle", integer())})));
  out.push_back(entry("job_list",
                      "List background jobs (shell, queued turn, verification) with status, exit code and timing.",
                      object_of({})));
  out.push_back(
      entry("job_status", "Show one background job with the tail of its log.", object_of({req("job_id", text())})));
  out.push_back(entry("job_cancel", "Cancel a queued or running job; a shell job's process is killed with it.",
                      object_of({req("job_id", text())})));
  // Units differ between parameters: `run_at` is a point in time in milliseconds, `delay_secs` and
  // `every_secs` are spans in seconds. One minute from now is `delay_secs` 60, or `run_at` set to
  // the current epoch time plus 60000. As the two are alternatives, the schema requires neither.
  out.push_back(entry("schedule_create",
                      "Schedule a prompt to run as a turn later: once at `run_at` (epoch ms) or after `delay_secs`, "
                      "and again every `every_secs` when set.",
                      object_of({req("prompt", text()), opt("run_at", integer()), opt("delay_secs", integer()),
                                 opt("every_secs", integer()), opt("model_id", text())})));
  out.push_back(entry("schedule_list", "List scheduled prompts with their next run time.", object_of({})));
  out.push_back(entry("schedule_cancel", "Delete a schedule by id.", object_of({req("schedule_id", text())})));
  // Nested builders: `commands` is an array whose items are objects with their own "required"
  // list. {"commands": [{"command": "make test"}]} fits the schema, while an item holding just a
  // `label` does not.
  out.push_back(
      entry("verify_project", "Discover and run project verification checks (typecheck, lint, test, cargo check).",
            object_of({opt("cwd", text()), opt("commands", list_of(object_of({opt("id", text()), opt("label", text()),
                                                                              req("command", text())})))})));
  // `turn_id` has to remain a text: rollback_turn_tool() treats a missing or non-text id as a
  // request for the latest turn, so an id sent as a number would undo a different turn than the
  // one meant. The sibling routes `checkpoint` and `restore_checkpoint` have no entry in this
  // list.
  out.push_back(entry("rollback_turn", "Roll back file edits recorded for the latest (or specified) turn.",
                      object_of({opt("turn_id", text())})));
  out.push_back(entry("list_skills", "List available project and user skills.", object_of({})));
  out.push_back(entry("load_skill", "Read the full instructions for an installed skill by name or id.",
                      object_of({req("name", text())})));
  return out;
}

// The entries that do not depend on a workspace. The function takes no arguments, so whether a
// tool can really run is settled elsewhere, by the catalogue's routing test and by the tool
// itself.
std::vector<ToolDefinition> general_tool_definitions() {
  std::vector<ToolDefinition> out;
  out.reserve(18);
  // These parameters are spelled in camel case, unlike most of the list. Property names are the
  // keys the model sends back, so respelling one for consistency would change the arguments the
  // tool receives.
  out.push_back(
      entry("read_spill", "Read slices of a large tool output that spilled to disk.",
            object_of({req("spillId", text()), opt("offsetChars", integer()), opt("limitChars", integer())})));
  out.push_back(entry("web_fetch", "Fetch a public HTTP/HTTPS web page and convert HTML to clean Markdown.",
                      object_of({req("url", text()), opt("max_length", integer())})));
  // Assembled outside the entry because list lengths use "minItems" and "maxItems", which
  // bounded() does not write. The range also stands in the description, so all three have to
  // agree. In that literal the escape takes exactly four hex digits: it ends after 2013, an en
  // dash, and the "10" that follows is plain text.
  json queries = list_of(text(), "1\u201310 search queries; their results are merged.");
  queries["minItems"] = 1;
  queries["maxItems"] = 10;
  out.push_back(entry("web_search",
                      "Search the web for current information. Returns an optional summary answer and a list of "
                      "source URLs; several queries in one call are merged and deduplicated.",
                      object_of({req("queries", std::move(queries))})));
  out.push_back(entry("todo_write", "Update the task checklist for this session.",
                      object_of({req("todos", list_of(object_of({req("id", text()), req("content", text()),
                                                                 req("status", text()), opt("priority", text())})))})));
  out.push_back(entry("todo_read", "Read the current task checklist for this session.", object_of({})));
  out.push_back(entry("update_session_title", kUpdateSessionTitle,
                      object_of({req("title", text("Concise 3-6 word session title (max 60 characters)."))})));
  out.push_back(entry("ask_user", "Ask the user a structured clarifying question when genuinely ambiguous.",
                      object_of({req("question", text()), opt("options", list_of(text()))})));
  out.push_back(entry("memory_search", "Search durable cross-session memory items relevant to a topic.",
                      object_of({req("query", text()), opt("limit", integer())})));
  out.push_back(entry("memory_save", "Save a durable decision, fact, preference, task, or insight into local memory.",
                      object_of({req("kind", choice({"decision", "fact", "preference", "task", "insight"})),
                                 req("title", text()), req("content", text()), opt("tags", list_of(text()))})));
  out.push_back(entry("mcp_list", "List connected MCP servers and their available tools.", object_of({})));
  // Reaches a server's tool by naming both, in contrast to the catalogue's own
  // "mcp__<server>__<tool>" entries. `arguments` stays a bare object because its keys are defined
  // by the tool being called.
  out.push_back(entry("mcp_call", "Invoke a tool exposed by a connected MCP server.",
                      object_of({req("server", text()), req("tool", text()), opt("arguments", bare_object())})));
  out.push_back(entry("mcp_list_resources", "List resources exposed by a connected MCP server.",
                      object_of({req("server", text())})));
  out.push_back(entry("mcp_read_resource", "Read a resource URI from a connected MCP server.",
                      object_of({req("server", text()), req("uri", text())})));
  out.push_back(entry("mcp_list_prompts", "List prompt templates exposed by a connected MCP server.",
                      object_of({req("server", text())})));
  out.push_back(entry("mcp_get_prompt", "Render an MCP server prompt template with optional arguments.",
                      object_of({req("server", text()), req("name", text()), opt("arguments", bare_object())})));
  out.push_back(entry("mcp_server_status",
                      "Inspect connection health, transport (stdio/http), tools, resources, prompts, and stderr "
                      "diagnostics for MCP servers.",
                      object_of({})));
  // Just `name` is required: a server is given either by `url` or by `command`, and object_of()
  // has no way to state such a choice. The alternative is therefore explained in the descriptions.
  out.push_back(entry(
      "mcp_add_server", kMcpAddServer,
      object_of({req("name", text("Server name; characters other than letters, digits, '.', '_' and '-' become '-'.")),
                 opt("url", text("Remote MCP endpoint; without a command it runs as `npx -y mcp-remote <url>`.")),
                 opt("command", text("Program of a local stdio server.")),
                 opt("args", list_of(text(), "The command's arguments, one word each; no shell reads them.")),
                 opt("env", typed("object", "Environment variables the server starts with."))})));
  // `role` is a closed choice of six here, whereas the `subagent` entry takes its role as free
  // text. A new role has to be added to this choice and to the description above it.
  out.push_back(
      entry("delegate_task",
            "Spawn focused subagent(s) (explorer, planner, reviewer, auditor, executor, researcher) and "
            "await their result.",
            object_of({req("role", choice({"explorer", "planner", "executor", "auditor", "reviewer", "researcher"})),
                       req("objective", text()), opt("context", text())})));
  return out;
}

// The entries offered with the application handle. The result has four entries, or three when no
// android schema is supplied.
std::vector<ToolDefinition> application_tool_definitions(const std::optional<json>& android_schema) {
  std::vector<ToolDefinition> out;
  out.reserve(4);
  out.push_back(entry(
      "ide_sidepane", kIdeSidepane,
      object_of({req("action", choice({"open_file", "open_browser", "open_terminal", "open_panel", "open_diff",
                                       "collapse", "expand"})),
                 opt("path", text("File path for open_file or open_diff.")), opt("url", text("URL for open_browser.")),
                 opt("view", choice({"files", "source-control", "processes", "search", "artifacts", "side-thread"},
                                    "Panel view for open_panel.")),
                 opt("repoRoot", text("Optional git repository root for open_diff."))})));
  // `params` lists no keys because they vary with the action; the description's examples are what
  // tells the model which ones to send.
  out.push_back(entry(
      "browser", kBrowser,
      object_of({req("action", choice({"navigate", "snapshot", "extract", "eval", "click", "type", "press_keys",
                                       "scroll", "wait_for", "screenshot", "state", "back", "reload", "find", "select",
                                       "new_tab", "close_tab", "list_tabs"})),
                 opt("params", typed("object",
                                     "Action arguments, e.g. {url}, {selector}, {text}, {js}, {keys}, {direction, "
                                     "amount}.")),
                 opt("config", typed("object", "Engine options: {headless, viewport:{width,height}}."))})));
  // Without a schema the entry is left out rather than offered with an empty one. The test is for
  // presence, so an optional that holds a JSON null would still produce the entry.
  if (android_schema) out.push_back(entry("android", kAndroid, *android_schema));
  // Which parameters go with which action is said in their descriptions, since the schema requires
  // `action` alone. `limit` shows both bounds in use: 1 and 200 fit, 0 and 201 do not.
  out.push_back(entry(
      "computer_use", kComputerUse,
      object_of({req("action", choice({"capture", "click", "type", "key", "scroll", "find"})),
                 opt("target", choice({"desktop", "page"}, "Defaults to desktop.")),
                 opt("x", integer("Screen x in pixels, for click and scroll.")),
                 opt("y", integer("Screen y in pixels, for click and scroll.")),
                 opt("button", choice({"left", "right", "middle"})), opt("click_count", bounded(integer(), 1)),
                 opt("text", text("Text to type.")), opt("keys", text("Key or chord, e.g. Enter, Tab, Control+s.")),
                 opt("delta", integer("Wheel delta; positive scrolls down.")),
                 opt("query", text("Name or title to look for, for find.")), opt("limit", bounded(integer(), 1, 200)),
                 opt("full_page", flag("Capture beyond the viewport, for page captures.")),
                 opt("include_image", flag("Attach the screenshot as an image you can see. On by default; set false "
                                           "for a text-only consumer."))})));
  return out;
}

}  // namespace torvanel::harness

namespace torvanel::harness {

// The entries for starting, messaging and stopping agents. They refer to one another by name in
// their texts, for example `interrupt_agent` to send_message, so renaming a tool means searching
// the descriptions as well.
std::vector<ToolDefinition> subagent_tool_definitions() {
  std::vector<ToolDefinition> out;
  out.reserve(7);
  // The name's pattern is given as prose, not as a "pattern" key, so the schema alone accepts any
  // text. By that pattern "checker-2" is a valid name, while "Checker" and "-checker" are not.
  out.push_back(entry(
      "subagent",
      "Spawn a fresh, named, continuable subagent in its own isolated context. By default it returns at once with "
      "the agent's name and child session id so several can work in parallel; with wait true it awaits the "
      "subagent's first completion.",
      object_of({opt("name", text("Optional lowercase sibling name matching ^[a-z0-9][a-z0-9_-]*$")),
                 req("role", text("Persona/role (explorer, planner, executor, auditor, reviewer, researcher, etc.)")),
                 req("prompt", text("Complete self-contained task prompt.")),
                 opt("model", text("Lane route: a model id (the hosted model, a model of a provider you hold a key "
                                   "for, or a local endpoint) or acp:<agentId> to run on a connected ACP agent such "
                                   "as codex, claude-code or opencode. Defaults to the parent turn's model.")),
                 opt("wait", flag("If true, wait for initial turn completion before returning (default false for "
                                  "parallel coordination)."))})));
  // Has no `model` parameter, unlike `subagent`, so a call cannot ask for another lane when it
  // forks the conversation.
  out.push_back(entry(
      "subagent_fork",
      "Fork a named, continuable subagent seeded with your completed conversation history so far; it does not see "
      "the in-flight tool batch.",
      object_of({opt("name", text("Optional lowercase sibling name.")), req("role", text("Persona/role.")),
                 req("prompt", text("Focused continuation instruction building on shared history.")),
                 opt("wait", flag("If true, await initial completion (default false)."))})));
  out.push_back(entry("list_agents",
                      "List the root and every reachable continuable agent of your subagent tree, each running or "
                      "inactive, with the shared capacity (running/limit).",
                      object_of({})));
  // `agent` is a free text and not a choice, because names and paths arise as agents are spawned
  // and are unknown when this list is built.
  out.push_back(entry("send_message",
                      "Send a message to another agent of the tree: 'root', 'parent', a sibling name, or a path like "
                      "'reviewer/checker'. An inactive continuable subagent is woken automatically.",
                      object_of({req("agent", text("Target agent name or path from root.")),
                                 req("message", text("Message text to deliver."))})));
  // Milliseconds here, where `run_command` takes seconds. The range is part of the description and
  // not set through bounded(), so a value such as 500 still fits the schema.
  out.push_back(entry("wait_agent",
                      "Wait for new inbox input (agent messages, child completion notices, or user steering) without "
                      "busy polling; returns at once when unread input is pending.",
                      object_of({opt("timeout_ms", integer("Wait timeout in ms (1000..300000, default 30000)."))})));
  out.push_back(entry("interrupt_agent",
                      "Interrupt a descendant subagent's active turn without erasing its conversation history; resume "
                      "it later with send_message.",
                      object_of({req("agent", text("Target descendant agent name or path."))})));
  // Supplies the values for the `model` parameter of `subagent`, which is why the text ends by
  // telling the model how to choose a lane or leave the parameter out.
  out.push_back(entry("list_subagent_models",
                      "List the lanes a sub-agent can run on (the parent route, local models, custom endpoints, "
                      "connected ACP agents), every provider the person holds a credential for, and the available "
                      "personas. Pick a lane whose available is true, or omit the model to inherit the parent route.",
                      object_of({})));
  return out;
}

// The entries for the shared task board, which are written to be used in turn: a task is listed or
// read to learn its revision, and that revision is then handed back with the update.
std::vector<ToolDefinition> team_tool_definitions() {
  std::vector<ToolDefinition> out;
  out.reserve(4);
  out.push_back(entry(
      "team_task_create",
      "Create one unowned pending task on the shared Team task board with optional dependencies and "
      "workspace-relative advisory write_scopes.",
      object_of({req("subject", text("Concise task title.")),
                 req("description", text("Complete task details and acceptance criteria.")),
                 opt("blocked_by", list_of(text(), "Task ids that must complete first.")),
                 opt("write_scopes", list_of(text(), "Advisory file/dir prefixes relative to workspace root."))})));
  // All parameters are filters or paging, none required, so an empty object is a valid call.
  out.push_back(entry(
      "team_task_list",
      "List shared Team tasks including readiness, owner, revision, blockers, and advisory write-scope "
      "overlap warnings.",
      object_of({opt("status", choice({"pending", "in_progress", "completed"})), opt("owner", text()),
                 opt("unowned", flag()), opt("ready", flag()), opt("cursor", integer()), opt("limit", integer())})));
  out.push_back(entry("team_task_get",
                      "Read the latest value and revision of one shared Team task before claiming or updating it.",
                      object_of({req("task_id", text())})));
  // `expected_revision` is required so that an update is tied to the state its sender read: after
  // reading revision 4 the model sends 4, and if another agent has meanwhile moved the task to 5,
  // the compare fails instead of overwriting that change. The remaining fields are optional
  // because the eight actions need different ones.
  out.push_back(entry("team_task_update", "Compare-and-set transition on a shared Team task using expected_revision.",
                      object_of({req("task_id", text()), req("expected_revision", integer()),
                                 req("action", choice({"claim", "release", "edit", "set_dependencies", "complete",
                                                       "reopen", "reassign", "delete"})),
                                 opt("subject", text()), opt("description", text()), opt("blocked_by", list_of(text())),
                                 opt("write_scopes", list_of(text())), opt("owner", text())})));
  return out;
}

}  // namespace torvanel::harness
