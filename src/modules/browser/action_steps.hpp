#pragma once
// Steps the action handlers share (internal to the browser module).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/page.hpp"
#include "modules/browser/params.hpp"

namespace torvanel::browser::steps {

using namespace std::chrono_literals;

// The most bytes of markup an action hands back.
inline constexpr std::size_t kHtmlCap = 400000;

inline void pause(const ActionEnv& env, std::chrono::milliseconds ms) {
  if (ms <= 0ms) return;
  if (env.sleep) env.sleep(ms);
  else std::this_thread::sleep_for(ms);
}

// Re-reads the active tab's url and title; a failure keeps the old ones.
inline void refresh_active(BrowserSession& session) {
  if (session.active < session.tabs.size()) (void)refresh_tab_meta(session, session.active);
}

// {"url": the active tab's url} after a meta refresh.
inline json url_result(BrowserSession& session) {
  refresh_active(session);
  return json{{"url", active_tab_url(session)}};
}

// The member `key` of `value` when it is a string, else "".
inline std::string string_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member `key` of `value` as it is, null when missing or when `value` is no object.
inline json member_or_null(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? json(nullptr) : *it;
}

// A page-API call on the active tab, opening a tab first when none is active.
inline Result<json> page_api(BrowserSession& session, std::string_view expression, std::chrono::seconds timeout) {
  auto [session_id, index] = TRY(active_tab_session(session));
  (void)index;
  return eval_page_api(*session.cdp, session_id, expression, timeout);
}

// The optional `selector` parameter as a page argument: a string literal, or null.
inline std::string selector_argument(const json& params) {
  auto selector = param_str(params, {"selector"});
  return selector ? js_string(*selector) : std::string("null");
}

inline constexpr const char* kMetaExpression = "({url: location.href, title: document.title})";

}  // namespace torvanel::browser::steps
