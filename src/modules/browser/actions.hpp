#pragma once
// The action vocabulary of the built-in engine: one named action with its JSON parameters,
// carried out on the active tab of the live session, answering a JSON value or an error text.
// The caller holds the browser state's lock for the whole action.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/browser/browser_state.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::browser {

// Where web_search sends its query: each address is followed by the percent-encoded query.
struct SearchAddresses {
  std::string google = "https://www.google.com/search?q=";
  std::string bing = "https://www.bing.com/search?q=";
  std::string duckduckgo = "https://html.duckduckgo.com/html/?q=";
};

// What an action needs besides the session.
struct ActionEnv {
  // The authorised roots a file must lie in before a page may be handed it; none: every
  // upload is refused.
  const workspace::WorkspaceRegistry* registry = nullptr;
  // Every pause of an action (wait, the polling of back and wait_for); empty: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  SearchAddresses search;
};

inline constexpr std::string_view kFinishRefusal =
    "finish is handled by the interface's agent client, not by the back-end browser engine";

Result<json> run_browser_action(BrowserSession& session, std::string_view action, const json& params,
                                const ActionEnv& env = {});

// The handlers of the element, form, tab, search and extraction actions (the dispatcher's
// answer is theirs, unchanged).
Result<json> action_type(BrowserSession& session, const json& params);
Result<json> action_extract(BrowserSession& session, const json& params);
Result<json> action_read_page(BrowserSession& session, const json& params);
Result<json> action_eval(BrowserSession& session, const json& params);
Result<json> action_select(BrowserSession& session, const json& params);
Result<json> action_list_options(BrowserSession& session, const json& params);
Result<json> action_pick_option(BrowserSession& session, const json& params);
Result<json> action_upload(BrowserSession& session, const json& params, const ActionEnv& env);
Result<json> action_new_tab(BrowserSession& session, const json& params);
Result<json> action_close_tab(BrowserSession& session, const json& params);
Result<json> action_focus_tab(BrowserSession& session, const json& params);
Result<json> action_list_tabs(BrowserSession& session);
Result<json> action_extract_structured(BrowserSession& session, const json& params);
Result<json> action_web_search(BrowserSession& session, const json& params, const ActionEnv& env);

// ---- The parameter rules, on their own so they are seen without a browser -----------------

// How long wait pauses: seconds, secs or duration, else timeout; absent, negative or NaN
// gives 3 s, more than 30 s gives 30 s.
std::chrono::milliseconds wait_pause(const json& params);
// The load time-out of navigate and wait_for: a JSON number `timeout` above 0, at most 120 s;
// anything else 30 s.
std::chrono::milliseconds load_timeout(const json& params);
// web_search's load time-out: the same with 45 s in place of 30.
std::chrono::milliseconds web_search_timeout(const json& params);
// web_search's address for `query` and the engine named (any ASCII case, not trimmed).
std::string web_search_url(std::string_view query, std::string_view engine, const SearchAddresses& addresses);
// extract_structured's text cap: a non-negative integer maxContentLength within 1024 ...
// 500000 bytes; anything else 100000.
std::size_t structured_text_cap(const json& params);

}  // namespace torvanel::browser
