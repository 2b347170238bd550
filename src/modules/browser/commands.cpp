/*
 * Carries out browser actions on one of two engines, the built-in CDP session or the agent-browser
 * tool, and reports on or closes both. An action first passes the address checks if it opens a
 * page, then goes to the engine the config names. Without such a choice `run_auto` decides, using
 * the EngineLatch that successive actions share. The browser_agent_* commands skip that choice and
 * call the tool through a client built by `command_client`. Exceptions from engine work are turned
 * into failed results or fallback reports, so callers get an answer in the usual form.
 */
#include "modules/browser/commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "host/host.hpp"
#include "modules/browser/agent_client.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/local_url.hpp"
#include "modules/browser/params.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::browser {

namespace {

constexpr std::string_view kLog = "torvanel_lib::modules::browser";
constexpr std::chrono::milliseconds kShortestStep{1000};

// What the config asks for, as opposed to LatchedEngine, which remembers what an earlier automatic
// action settled on.
enum class EngineChoice : std::uint8_t { Cdp, Tool, Automatic };

// Anything but the two exact names means Automatic, including a missing or non-string value. A
// misspelling is thus no error: "CDP" in capitals also selects Automatic.
EngineChoice engine_of(const json& config) {
  if (!config.is_object()) return EngineChoice::Automatic;
  auto it = config.find("engine");
  if (it == config.end() || !it->is_string()) return EngineChoice::Automatic;
  const auto& name = it->get_ref<const std::string&>();
  if (name == "cdp") return EngineChoice::Cdp;
  if (name == "agent-browser") return EngineChoice::Tool;
  return EngineChoice::Automatic;
}

bool opens_page(std::string_view action) { return action == "navigate" || action == "new_tab"; }

// Any address the built-in engine or the tool would open for the action (navigate reads
// url, target or href; new_tab url or target).
bool names_file_url(const json& params) {
  // All three keys are checked whatever the action and whichever key would win, so a new_tab call
  // with a file address in `href` is refused too.
  if (!params.is_object()) return false;
  for (std::string_view key : {"url", "target", "href"}) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string() && is_file_url(it->get_ref<const std::string&>())) return true;
  }
  return false;
}

// The trimmed address to show in the side pane, when the call leaves the pane on.
std::optional<std::string> side_pane_url(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto open = params.find("openInApp");
  // The second spelling counts only when the first is absent: {"openInApp": true, "open_in_app":
  // false} leaves the pane on. Only a boolean false turns it off; the string "false" does not.
  if (open == params.end()) open = params.find("open_in_app");
  if (open != params.end() && open->is_boolean() && !open->get<bool>()) return std::nullopt;
  // Only `url` is read here, so a navigate whose address comes in `target` or `href` shows nothing
  // in the pane.
  auto url = params.find("url");
  if (url == params.end() || !url->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(url->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The address the action opens, read as the built-in engine reads it (navigate: url, target
// or href; new_tab: url or target), trimmed.
std::optional<std::string> opened_url(std::string_view action, const json& params) {
  auto url = action == "navigate" ? param_str(params, {"url", "target", "href"}) : param_str(params, {"url", "target"});
  if (!url) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*url);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A crash comes back as an ordinary failure, which lets `run_auto` combine it with the tool's
// error.
Result<json> run_cdp(const BrowserDeps& deps, std::string_view action, const json& params, const json& config) {
  try {
    return with_browser_session(deps.state, config, [&](BrowserSession& session) {
      return run_browser_action(session, action, params, deps.env);
    });
  } catch (const std::exception& e) {
    return fail(fmt::format("browser task crashed: {}", e.what()));
  }
}

// Read `installed` first. When it is false, `answer` still holds its default, a successful null
// that says nothing about the action. With `installed` set, `crashed` separates an exception from
// a failure the tool reported, and `run_auto` treats the two differently.
struct ToolOutcome {
  bool installed = false;
  bool crashed = false;
  Result<json> answer = json(nullptr);
};

// The search for the tool is inside the try as well, so an exception from it also counts as
// installed and crashed, and no fallback follows.
ToolOutcome run_tool(std::string_view action, const json& params) {
  try {
    auto tool = resolve_agent_browser();
    if (!tool) return ToolOutcome{};
    return ToolOutcome{true, false, agent_browser_execute(AgentBrowserClient{*tool}, action, params)};
  } catch (const std::exception& e) {
    return ToolOutcome{true, true, fail(fmt::format("browser agent task crashed: {}", e.what()))};
  }
}

// The tool ran; its closing of every page also ends the flow it latched.
Result<json> tool_answer(ToolOutcome&& outcome, std::string_view action, EngineLatch& latch) {
  // A close_tab that failed leaves the latch alone, so the flow stays on the same engine.
  if (outcome.answer && action == "close_tab") latch.clear();
  return std::move(outcome.answer);
}

// The tool alone, with no fallback.
Result<json> run_tool_only(const BrowserDeps& deps, std::string_view action, const json& params) {
  ToolOutcome outcome = run_tool(action, params);
  if (!outcome.installed) return fail(std::string(kAgentBrowserMissing));
  return tool_answer(std::move(outcome), action, deps.latch);
}

Result<json> run_auto(const BrowserDeps& deps, std::string_view action, const json& params, const json& config) {
  // A latched engine gets the action alone: its failure is returned as it is, without trying the
  // other engine, where the flow's page is not open.
  switch (deps.latch.get()) {
    case LatchedEngine::Cdp: return run_cdp(deps, action, params, config);
    case LatchedEngine::Tool: return run_tool_only(deps, action, params);
    case LatchedEngine::None: break;
  }
  ToolOutcome outcome = run_tool(action, params);
  // A success or a crash ends here. Only a missing tool or a failure it reported goes on to the
  // built-in engine. For example, if a first "navigate" fails in the tool and then succeeds over
  // CDP, the latch becomes Cdp and the next automatic action skips the tool.
  if (outcome.installed && (outcome.crashed || outcome.answer)) {
    // close_tab is left out because it ends a flow instead of starting one; `tool_answer` clears
    // the latch for it.
    if (outcome.answer && action != "close_tab") deps.latch.set(LatchedEngine::Tool);
    return tool_answer(std::move(outcome), action, deps.latch);
  }
  Result<json> cdp = run_cdp(deps, action, params, config);
  if (cdp) {
    deps.latch.set(LatchedEngine::Cdp);
    return cdp;
  }
  // This check must come before the combined message: without the tool, `outcome.answer` is the
  // default success and has no error to read.
  if (!outcome.installed) return cdp;
  return fail(fmt::format("both browser engines failed \u2014 agent-browser: {}; built-in CDP: {}",
                          outcome.answer.error(), cdp.error()));
}

// The client for one of the browser_agent_* commands: `timeoutMs`, when given, is the step's
// limit (at least one second).
Result<AgentBrowserClient> command_client(const host::Invocation& inv, bool takes_timeout) {
  std::optional<std::uint64_t> timeout_ms;
  // The argument is read before the tool is looked up, so a malformed `timeoutMs` is reported even
  // where the tool is not installed.
  if (takes_timeout) timeout_ms = TRY(inv.arg<std::optional<std::uint64_t>>("timeoutMs"));
  auto tool = resolve_agent_browser();
  if (!tool) return fail(std::string(kAgentBrowserMissing));
  AgentBrowserClient client{*tool};
  // A year bounds the limit, so the step's deadline cannot overflow the clock.
  constexpr std::uint64_t kLongestStepMs = 365ull * 24 * 3600 * 1000;
  // The upper bound is applied while the value is still unsigned, so a huge number cannot turn
  // negative in the cast. 250 becomes 1000 ms, 5000 stays, and anything above 31,536,000,000 is
  // cut to that. Without the argument the client keeps its own default.
  if (timeout_ms)
    client.timeout = std::max(
        kShortestStep, std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*timeout_ms, kLongestStepMs))));
  return client;
}

// A failure escaping a step is answered in the commands' own words.
template <class F>
Result<json> guarded(F&& step) {
  // Failures the step returns pass through unchanged; only exceptions are reworded.
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(fmt::format("browser agent task crashed: {}", e.what()));
  }
}

// The result refers to `state` and `latch` without owning them, so the caller must keep both alive
// while it is used. With no WorkspaceRegistry registered, `env.registry` keeps its default.
BrowserDeps deps_of(const host::AppContext& ctx, BrowserState& state, EngineLatch& latch) {
  ActionEnv env;
  if (auto registry = ctx.states.find<workspace::WorkspaceRegistry>()) env.registry = registry.get();
  return BrowserDeps{state, latch, ctx.host, std::move(env)};
}

}  // namespace

Result<json> browser_execute_impl(const BrowserDeps& deps, std::string_view action, const json& params,
                                  const json& config) {
  // The refusals come before the pane event, so a call turned away here raises none. They also
  // come before the engine choice and so hold for both engines.
  if (opens_page(action)) {
    // The path policy keeps the agent's reads inside the workspace; a browser told to open a
    // file: address would read anything.
    if (names_file_url(params)) return fail(std::string(kFileUrlRefusal));
    // A local address nothing serves fails at once and names its port, pane or not; a browser
    // would only answer a bare connection error after starting.
    if (auto url = opened_url(action, params))
      if (auto nothing_there = probe_local_url(*url)) return fail(std::move(*nothing_there));
    if (auto url = side_pane_url(params)) {
      if (deps.host) {
        // The pane is a convenience: if the event cannot be raised, that is logged and the action
        // still runs.
        try {
          deps.host->emit(kSidePaneEvent, json{{"action", "open_browser"}, {"url", *url}});
        } catch (const std::exception& e) {
          log::get(kLog)->warn("side-pane event not raised: {}", e.what());
        }
      }
    }
  }
  // A named engine runs without consulting the latch and never sets it, though a successful
  // close_tab through the tool still clears it.
  switch (engine_of(config)) {
    case EngineChoice::Cdp: return run_cdp(deps, action, params, config);
    case EngineChoice::Tool: return run_tool_only(deps, action, params);
    case EngineChoice::Automatic: break;
  }
  return run_auto(deps, action, params, config);
}

Result<json> browser_execute_impl(const host::AppContext& ctx, std::string_view action, const json& params,
                                  const json& config) {
  // Both handles stay in scope until the action returns, since the deps built from them hold only
  // references.
  auto state = ctx.states.find<BrowserState>();
  auto latch = ctx.states.find<EngineLatch>();
  if (!state || !latch) return fail("browser: the browser state is not registered");
  return browser_execute_impl(deps_of(ctx, *state, *latch), action, params, config);
}

namespace {

// Session facts take precedence over detection: `browser` names the session's browser if there is
// one, else the installed one, and `version` comes from a session alone. Unknown values are null,
// so the keys are always present. `engine` prefers the tool, in the order `run_auto` tries them,
// and does not reflect the latch or a config.
ordered_json status_object(const std::optional<SessionFacts>& facts) {
  const std::optional<FoundBrowser> found = detect_chromium_browser();
  const std::optional<AgentBrowserProgram> tool = resolve_agent_browser();
  ordered_json browser = nullptr;
  if (facts) browser = facts->browser;
  else if (found) browser = found->display_name;
  ordered_json version = nullptr;
  if (facts && facts->version) version = *facts->version;
  return ordered_json{
      {"launched", facts && facts->alive},
      {"browser", browser},
      {"version", version},
      {"installedBrowser", found ? ordered_json(found->display_name) : ordered_json(nullptr)},
      {"browserPath", found ? ordered_json(found->path.string()) : ordered_json(nullptr)},
      {"cdpAvailable", found.has_value()},
      {"engine", tool    ? "agent-browser"
                 : found ? "cdp"
                         : "none"},
      {"agentBrowser",
       {{"available", tool.has_value()}, {"program", tool ? ordered_json(tool->program) : ordered_json(nullptr)}}},
  };
}

}  // namespace

ordered_json browser_status_blocking(BrowserState& state) { return status_object(session_facts(state)); }

// The latch is cleared last. A failed close of the tool is only logged and still reaches that
// line, but an exception from either step skips it and leaves the latch as it was.
void browser_close_blocking(BrowserState& state, EngineLatch& latch) {
  shutdown_browser(state);
  if (auto tool = resolve_agent_browser()) {
    if (auto closed = agent_browser_close_all(AgentBrowserClient{*tool}); !closed)
      log::get(kLog)->warn("agent-browser close: {}", closed.error());
  }
  latch.clear();
}

// ---- Commands -----------------------------------------------------------------------------------

Result<json> browser_execute(const host::Invocation& inv) {
  const std::string action = TRY(inv.arg<std::string>("action"));
  const json params = TRY(inv.arg<json>("params"));
  const json config = TRY(inv.arg<json>("config"));
  return browser_execute_impl(*inv.ctx, action, params, config);
}

Result<ordered_json> browser_status(const host::Invocation& inv) {
  auto state = TRY(inv.state<BrowserState>());
  try {
    return browser_status_blocking(*state);
  } catch (const std::exception& e) {
    // What is installed is still worth showing when the session could not be looked at.
    log::get(kLog)->warn("browser_status: {}", e.what());
    // Built without session facts, so `launched` is false and `version` null. An exception from
    // detection itself is not caught here.
    ordered_json fallback = status_object(std::nullopt);
    // Without facts, status_object would fill in the installed browser's name, which could pass
    // for a running one. It remains under `installedBrowser`.
    fallback["browser"] = nullptr;
    return fallback;
  }
}

Result<json> browser_close(const host::Invocation& inv) {
  auto state = TRY(inv.state<BrowserState>());
  auto latch = TRY(inv.state<EngineLatch>("latch"));
  // Exceptions become a failure here; a tool that merely reports a failed close does not, so the
  // command then still answers null.
  try {
    browser_close_blocking(*state, *latch);
  } catch (const std::exception& e) {
    return fail(fmt::format("browser task crashed: {}", e.what()));
  }
  return json(nullptr);
}

// Gives three kinds of answer, each a successful result: `available` false alone when there is no
// tool, the tool's own report, or, if that report fails or throws, `available` true with the
// program and the error text.
Result<ordered_json> browser_agent_status(const host::Invocation&) {
  auto tool = resolve_agent_browser();
  if (!tool) return ordered_json{{"available", false}};
  std::string error;
  try {
    auto report = agent_browser_status_report();
    if (report) return std::move(*report);
    error = report.error();
  } catch (const std::exception& e) {
    error = fmt::format("browser agent task crashed: {}", e.what());
  }
  return ordered_json{{"available", true}, {"program", tool->program}, {"error", error}};
}

Result<json> browser_agent_navigate(const host::Invocation& inv) {
  const std::string url = TRY(inv.arg<std::string>("url"));
  // As in the commands below, the action's own arguments are read first, so a bad one is reported
  // before a missing tool.
  const AgentBrowserClient client = TRY(command_client(inv, true));
  return guarded([&] { return agent_browser_open(client, url); });
}

Result<json> browser_agent_click(const host::Invocation& inv) {
  const std::string selector = TRY(inv.arg<std::string>("selector"));
  const AgentBrowserClient client = TRY(command_client(inv, true));
  return guarded([&] { return agent_browser_click(client, selector); });
}

Result<json> browser_agent_type(const host::Invocation& inv) {
  const std::string selector = TRY(inv.arg<std::string>("selector"));
  const std::string text = TRY(inv.arg<std::string>("text"));
  // An absent `clear` means true; callers that want to keep a field's content must pass false.
  const bool clear = TRY(inv.arg<std::optional<bool>>("clear")).value_or(true);
  const AgentBrowserClient client = TRY(command_client(inv, true));
  return guarded([&] { return agent_browser_type(client, selector, text, clear); });
}

Result<json> browser_agent_evaluate(const host::Invocation& inv) {
  const std::string js = TRY(inv.arg<std::string>("js"));
  const AgentBrowserClient client = TRY(command_client(inv, true));
  return guarded([&] { return agent_browser_eval(client, js); });
}

Result<json> browser_agent_screenshot(const host::Invocation& inv) {
  const bool full_page = TRY(inv.arg<std::optional<bool>>("fullPage")).value_or(false);
  const AgentBrowserClient client = TRY(command_client(inv, true));
  // The return type is spelled out because the two returns below have different types and the
  // lambda could not deduce one.
  return guarded([&]() -> Result<json> {
    auto folder = StepFolder::make();
    if (!folder) return fail("browser agent: temp dir: " + folder.error());
    // The folder and the image go before the answer does: the image travels in base64.
    return agent_browser_screenshot(client, (folder->path() / "screenshot.png").string(), full_page);
  });
}

Result<json> browser_agent_close(const host::Invocation& inv) {
  // Closing takes no `timeoutMs`, so the client's default limit applies.
  const AgentBrowserClient client = TRY(command_client(inv, false));
  // A failure returns here and leaves the latch set, since the tool's pages may still be open.
  TRY(guarded([&] { return agent_browser_close_all(client); }));
  // Unlike in browser_close, an unregistered latch is no error: the tool is closed by then and
  // there is nothing to clear.
  if (auto latch = inv.ctx->states.find<EngineLatch>()) latch->clear();
  return json(nullptr);
}

}  // namespace torvanel::browser
