// The tab handlers, web search and structured extraction.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/browser/action_steps.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/params.hpp"

namespace torvanel::browser {

namespace {

using namespace steps;
using std::chrono::seconds;

constexpr std::string_view kStructuredHint =
    "Structured extraction was performed locally on the live page (capped text and HTML attached). Reason over its "
    "contents yourself; no external LLM summarization was applied.";

// A tab index as the session keeps it, when `index` names one.
std::optional<std::size_t> tab_at(const BrowserSession& session, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= session.tabs.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

}  // namespace

std::string web_search_url(std::string_view query, std::string_view engine, const SearchAddresses& addresses) {
  const std::string lowered = ascii_lower(engine);
  const std::string* base = &addresses.google;
  if (lowered == "ddg" || lowered == "duckduckgo") base = &addresses.duckduckgo;
  else if (lowered == "bing") base = &addresses.bing;
  return *base + percent_encode(query);
}

std::size_t structured_text_cap(const json& params) {
  if (params.is_object())
    if (auto it = params.find("maxContentLength"); it != params.end() && it->is_number_integer()) {
      if (it->is_number_unsigned()) return std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1024, 500000);
      if (const auto n = it->get<std::int64_t>(); n >= 0) return std::clamp<std::int64_t>(n, 1024, 500000);
    }
  return 100000;
}

Result<json> action_new_tab(BrowserSession& session, const json& params) {
  auto url = param_str(params, {"url", "target"});
  const std::size_t index = TRY(open_tab(session, url ? std::optional<std::string_view>(*url) : std::nullopt));
  if (index >= session.tabs.size()) return fail("tab vanished");
  wait_ready_state(*session.cdp, session.tabs[index].session_id, seconds(30));
  (void)refresh_tab_meta(session, index);
  if (index >= session.tabs.size()) return fail("tab vanished");
  return json{{"url", session.tabs[index].url}, {"title", session.tabs[index].title}, {"tabIndex", index}};
}

Result<json> action_close_tab(BrowserSession& session, const json& params) {
  const std::int64_t wanted = param_int(params, "tabIndex").value_or(static_cast<std::int64_t>(session.active));
  const auto index = tab_at(session, wanted);
  if (!index) return fail(fmt::format("close_tab: no tab {}", wanted));
  // The record goes whatever the browser answers.
  (void)cdp_call(*session.cdp, "Target.closeTarget", json{{"targetId", session.tabs[*index].target_id}}, std::nullopt,
                 seconds(15));
  session.tabs.erase(session.tabs.begin() + static_cast<std::ptrdiff_t>(*index));
  const std::size_t remaining = session.tabs.size();
  if (*index < session.active) --session.active;
  else if (*index == session.active)
    session.active = std::min(*index > 0 ? *index - 1 : 0, remaining > 0 ? remaining - 1 : 0);
  return json{{"tabIndex", *index}, {"remainingTabs", remaining}};
}

Result<json> action_focus_tab(BrowserSession& session, const json& params) {
  const auto wanted = param_int(params, "tabIndex");
  if (!wanted) return fail("focus_tab: missing tabIndex");
  const auto index = tab_at(session, *wanted);
  if (!index) return fail(fmt::format("focus_tab: no tab {}", *wanted));
  TRY(cdp_call(*session.cdp, "Target.activateTarget", json{{"targetId", session.tabs[*index].target_id}}, std::nullopt,
               seconds(10)));
  session.active = *index;
  refresh_active(session);
  return json{{"tabIndex", *index}, {"url", active_tab_url(session)}};
}

Result<json> action_list_tabs(BrowserSession& session) {
  for (std::size_t i = 0; i < session.tabs.size(); ++i) {
    if (i == session.active) {
      (void)refresh_tab_meta(session, i);
      continue;
    }
    auto meta = page_evaluate(*session.cdp, session.tabs[i].session_id, kMetaExpression, seconds(3));
    if (!meta) continue;
    session.tabs[i].url = string_member(*meta, "url");
    session.tabs[i].title = string_member(*meta, "title");
  }
  return json{{"tabs", tabs_json(session.tabs, 0, session)}, {"tabIndex", session.active}};
}

Result<json> action_extract_structured(BrowserSession& session, const json& params) {
  TRY(active_tab_session(session));
  json value = TRY(page_api(session, "__tvnApi.extract(" + selector_argument(params) + ")", seconds(30)));
  refresh_active(session);
  return json{{"text", cap_text(string_member(value, "text"), structured_text_cap(params))},
              {"html", cap_text(string_member(value, "html"), kHtmlCap)},
              {"hint", kStructuredHint}};
}

Result<json> action_web_search(BrowserSession& session, const json& params, const ActionEnv& env) {
  auto query = param_str(params, {"query", "q"});
  if (!query) return fail("web_search: missing query");
  const std::string url = web_search_url(*query, param_str(params, {"engine"}).value_or("google"), env.search);
  json out = TRY(page_navigate(session, url, web_search_timeout(params)));
  if (!out.is_object()) out = json::object();
  if (!out.contains("url") || !out["url"].is_string()) out["url"] = url;
  out["content"] = TRY(page_body_text(session));
  return out;
}

}  // namespace torvanel::browser
