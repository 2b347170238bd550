#pragma once
// The few ways browser work reaches a page: one request (cdp_call), an expression
// (page_evaluate), a call of the page script's API (eval_page_api), the load wait, navigation,
// the body text and the bookkeeping of the session's tabs.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/browser/browser_state.hpp"

namespace torvanel::browser {

// The page script: defines window.__tvnApi, numbers interactive elements (data-tvn-idx, from
// the counter window.__tvnIdx) and clicks, fills, scrolls, searches and reads them.
extern const std::string_view kPageScript;

// Runtime.evaluate (by value, promises awaited, as a user gesture): the value, null when it
// has none; a page exception fails with "JS error: " and its detail as JSON text.
Result<json> page_evaluate(CdpClient& cdp, const std::string& session_id, std::string_view expression,
                           std::chrono::milliseconds timeout);

// `expression` after the whole page script, so every call finds the API in place (also on a
// page that navigated since): re-running it keeps the counter and the numbers.
Result<json> eval_page_api(CdpClient& cdp, const std::string& session_id, std::string_view expression,
                           std::chrono::seconds timeout);

// Polls document.readyState until "complete" or the time-out, then pauses 250 ms. Never fails.
void wait_ready_state(CdpClient& cdp, const std::string& session_id, std::chrono::milliseconds timeout);

// Navigates the active tab (opening one when there is none) and waits for the load:
// {"url", "title"} of the tab afterwards.
Result<json> page_navigate(BrowserSession& session, std::string_view url, std::chrono::milliseconds load_timeout);

// The active tab's visible text (at most 100000 characters), "" without a tab.
Result<std::string> page_body_text(BrowserSession& session);

// The active tab's DevTools session id and index, opening a tab when there is none.
Result<std::pair<std::string, std::size_t>> active_tab_session(BrowserSession& session);

// Opens a tab on about:blank, attaches to it, makes it active and, when `url` is given (and is
// not about:blank), navigates it there: the new tab's index. A failed navigation still leaves
// the tab listed and active.
Result<std::size_t> open_tab(BrowserSession& session, std::optional<std::string_view> url);

// Re-reads the url and title of tab `index`.
Status refresh_tab_meta(BrowserSession& session, std::size_t index);

// The active tab's last known url, "" without one.
std::string active_tab_url(const BrowserSession& session);

// {"index": start + i, "url", "title", "active"} for each of `tabs`.
json tabs_json(const std::vector<BrowserTab>& tabs, std::size_t start, const BrowserSession& session);

}  // namespace torvanel::browser
