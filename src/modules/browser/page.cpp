#include "modules/browser/page.hpp"

#include <thread>

#include <fmt/format.h>

namespace torvanel::browser {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTargetTimeout = seconds(40);
constexpr auto kActivateTimeout = seconds(10);
constexpr auto kNavigateTimeout = seconds(40);
constexpr auto kBodyTextTimeout = seconds(15);
// A busy machine answers late: shorter waits here read a loaded page as never ready and its
// title as blank.
constexpr auto kMetaTimeout = seconds(15);
constexpr auto kReadyProbe = seconds(2);
constexpr auto kReadyPause = milliseconds(100);
constexpr auto kReadySettle = milliseconds(250);
constexpr std::size_t kBodyTextChars = 100000;

// The member at a path of object keys ("/a/b"), or nullptr.
const json* at_pointer(const json& value, std::string_view pointer) {
  const json* at = &value;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    const std::string_view key = pointer.substr(0, pointer.find('/'));
    pointer.remove_prefix(key.size());
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The browser's navigation error, when it reported one.
std::optional<std::string> navigation_error(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("errorText");
  if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string string_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<json> page_evaluate(CdpClient& cdp, const std::string& session_id, std::string_view expression,
                           milliseconds timeout) {
  json params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}};
  json reply = TRY(cdp_call(cdp, "Runtime.evaluate", params, session_id, timeout));
  if (reply.is_object())
    if (auto details = reply.find("exceptionDetails"); details != reply.end()) {
      const json* detail = at_pointer(*details, "/exception/description");
      if (!detail) detail = at_pointer(*details, "/exception/value");
      if (!detail && details->is_object())
        if (auto text = details->find("text"); text != details->end()) detail = &*text;
      return fail("JS error: " + (detail ? dump_json(*detail) : std::string("unknown JS error")));
    }
  const json* value = at_pointer(reply, "/result/value");
  return value ? *value : json(nullptr);
}

Result<json> eval_page_api(CdpClient& cdp, const std::string& session_id, std::string_view expression,
                           seconds timeout) {
  std::string program;
  program.reserve(kPageScript.size() + 2 + expression.size());
  program.append(kPageScript).append(";\n").append(expression);
  return page_evaluate(cdp, session_id, program, timeout);
}

void wait_ready_state(CdpClient& cdp, const std::string& session_id, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ready = page_evaluate(cdp, session_id, "document.readyState === 'complete'", kReadyProbe);
    if (ready && *ready == true) break;
    std::this_thread::sleep_for(kReadyPause);
  }
  std::this_thread::sleep_for(kReadySettle);
}

Result<json> page_navigate(BrowserSession& session, std::string_view url, milliseconds load_timeout) {
  auto [session_id, index] = TRY(active_tab_session(session));
  json reply = TRY(cdp_call(*session.cdp, "Page.navigate", json{{"url", url}}, session_id, kNavigateTimeout));
  if (auto error = navigation_error(reply)) {
    (void)refresh_tab_meta(session, index);
    return fail("navigate failed: " + *error);
  }
  wait_ready_state(*session.cdp, session_id, load_timeout);
  (void)refresh_tab_meta(session, index);
  json out{{"url", ""}, {"title", ""}};
  if (index < session.tabs.size()) out = json{{"url", session.tabs[index].url}, {"title", session.tabs[index].title}};
  return out;
}

Result<std::string> page_body_text(BrowserSession& session) {
  if (session.active >= session.tabs.size()) return std::string();
  const std::string expression =
      fmt::format("String((document.body ? document.body.innerText : '')).slice(0, {})", kBodyTextChars);
  json value = TRY(page_evaluate(*session.cdp, session.tabs[session.active].session_id, expression, kBodyTextTimeout));
  return value.is_string() ? value.get<std::string>() : std::string();
}

Result<std::pair<std::string, std::size_t>> active_tab_session(BrowserSession& session) {
  if (session.active < session.tabs.size()) return std::pair{session.tabs[session.active].session_id, session.active};
  const std::size_t index = TRY(open_tab(session, std::nullopt));
  if (index < session.tabs.size()) return std::pair{session.tabs[index].session_id, index};
  return fail("browser: tab vanished after create");
}

Result<std::size_t> open_tab(BrowserSession& session, std::optional<std::string_view> url) {
  CdpClient& cdp = *session.cdp;
  json created = TRY(cdp_call(cdp, "Target.createTarget", json{{"url", "about:blank"}}, std::nullopt, kTargetTimeout));
  if (!created.is_object() || !created.contains("targetId") || !created["targetId"].is_string())
    return fail("CDP Target.createTarget: missing targetId");
  const std::string target_id = created["targetId"].get<std::string>();
  json attached = TRY(cdp_call(cdp, "Target.attachToTarget", json{{"targetId", target_id}, {"flatten", true}},
                               std::nullopt, kTargetTimeout));
  if (!attached.is_object() || !attached.contains("sessionId") || !attached["sessionId"].is_string())
    return fail("CDP Target.attachToTarget: missing sessionId");
  const std::string session_id = attached["sessionId"].get<std::string>();
  (void)cdp_call(cdp, "Target.activateTarget", json{{"targetId", target_id}}, std::nullopt, kActivateTimeout);

  session.tabs.push_back(BrowserTab{target_id, session_id, "", ""});
  const std::size_t index = session.tabs.size() - 1;
  session.active = index;
  // The tab always starts on about:blank; only another address is navigated to.
  if (url && !url->empty() && *url != "about:blank") {
    json reply = TRY(cdp_call(cdp, "Page.navigate", json{{"url", *url}}, session_id, kNavigateTimeout));
    if (auto error = navigation_error(reply)) return fail("navigate failed: " + *error);
  }
  (void)refresh_tab_meta(session, index);
  return index;
}

Status refresh_tab_meta(BrowserSession& session, std::size_t index) {
  if (index >= session.tabs.size()) return fail(fmt::format("no tab {}", index));
  json meta = TRY(page_evaluate(*session.cdp, session.tabs[index].session_id,
                                "({url: location.href, title: document.title})", kMetaTimeout));
  session.tabs[index].url = string_member(meta, "url");
  session.tabs[index].title = string_member(meta, "title");
  return ok();
}

std::string active_tab_url(const BrowserSession& session) {
  return session.active < session.tabs.size() ? session.tabs[session.active].url : std::string();
}

json tabs_json(const std::vector<BrowserTab>& tabs, std::size_t start, const BrowserSession& session) {
  json out = json::array();
  for (std::size_t i = 0; i < tabs.size(); ++i)
    out.push_back(json{
        {"index", start + i}, {"url", tabs[i].url}, {"title", tabs[i].title}, {"active", start + i == session.active}});
  return out;
}

}  // namespace torvanel::browser
