#pragma once
// The browser commands: browser_execute (one action, on the built-in engine or the outside
// agent-browser tool), browser_status, browser_close, and the seven browser_agent_* commands
// that drive the tool directly.
//
// The engine is chosen once per flow: under "auto" the first action that an engine answers
// latches that engine, and every later "auto" action runs on it alone, so a page opened in
// one browser is never looked for in the other. Closing the tool's browser or both browsers
// clears the latch.
#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/browser_state.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::browser {

enum class LatchedEngine : std::uint8_t { None, Tool, Cdp };

// The engine the current flow runs on, beside BrowserState (which its own lock serves).
class EngineLatch {
 public:
  static constexpr std::string_view kStateName = "BrowserEngineLatch";
  LatchedEngine get() const {
    std::lock_guard lock(mutex_);
    return engine_;
  }
  void set(LatchedEngine engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
  }
  void clear() { set(LatchedEngine::None); }

 private:
  mutable std::mutex mutex_;
  LatchedEngine engine_ = LatchedEngine::None;
};

inline constexpr std::string_view kSidePaneEvent = "torvanel:ide-sidepane";

// What browser_execute works with.
struct BrowserDeps {
  BrowserState& state;
  EngineLatch& latch;
  host::Host* host = nullptr;  // the side-pane event goes out here; none: not raised
  ActionEnv env;
};

// One action: the file-URL refusal, the local-address probe and side-pane event for navigate
// and new_tab, then the engine `config.engine` names ("cdp", "agent-browser", else "auto").
Result<json> browser_execute_impl(const BrowserDeps& deps, std::string_view action, const json& params,
                                  const json& config);
// The same with the application's states (the agent's browser tool calls this).
Result<json> browser_execute_impl(const host::AppContext& ctx, std::string_view action, const json& params,
                                  const json& config);

// {launched, browser, version, installedBrowser, browserPath, cdpAvailable, engine, agentBrowser}.
ordered_json browser_status_blocking(BrowserState& state);
// Closes the built-in browser, then the tool's (a failure only logged), and clears the latch.
void browser_close_blocking(BrowserState& state, EngineLatch& latch);

Result<json> browser_execute(const host::Invocation& inv);
Result<ordered_json> browser_status(const host::Invocation& inv);
Result<json> browser_close(const host::Invocation& inv);
Result<ordered_json> browser_agent_status(const host::Invocation& inv);
Result<json> browser_agent_navigate(const host::Invocation& inv);
Result<json> browser_agent_click(const host::Invocation& inv);
Result<json> browser_agent_type(const host::Invocation& inv);
Result<json> browser_agent_evaluate(const host::Invocation& inv);
Result<json> browser_agent_screenshot(const host::Invocation& inv);
Result<json> browser_agent_close(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 10> kBrowserCommands{{
    {"browser_execute", host::Placement::Pool, host::answer<browser_execute>},
    {"browser_status", host::Placement::Pool, host::answer<browser_status>},
    {"browser_close", host::Placement::Pool, host::answer<browser_close>},
    {"browser_agent_status", host::Placement::Pool, host::answer<browser_agent_status>},
    {"browser_agent_navigate", host::Placement::Pool, host::answer<browser_agent_navigate>},
    {"browser_agent_click", host::Placement::Pool, host::answer<browser_agent_click>},
    {"browser_agent_type", host::Placement::Pool, host::answer<browser_agent_type>},
    {"browser_agent_evaluate", host::Placement::Pool, host::answer<browser_agent_evaluate>},
    {"browser_agent_screenshot", host::Placement::Pool, host::answer<browser_agent_screenshot>},
    {"browser_agent_close", host::Placement::Pool, host::answer<browser_agent_close>},
}};

}  // namespace torvanel::browser
