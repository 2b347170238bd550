/*
 * Carries out one named browser action on the session's active tab. run_browser_action picks a
 * handler by name; the handler reads its parameters, reaches the tab through its session id or
 * page_api, sends page scripts or protocol calls, and answers JSON or an error text. Element
 * numbers tie actions together: click and type_text by index need a number that a snapshot or
 * search has given in the current document. The session's tab list and active index are shared
 * state, and refresh_active renews the stored url and title before a handler reports them.
 */
#include "modules/browser/actions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "modules/browser/action_steps.hpp"
#include "modules/browser/key_chords.hpp"
#include "modules/browser/params.hpp"

namespace torvanel::browser {

namespace {

using namespace steps;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kFindLimit = 20;
constexpr int kSnapshotLimit = 500;

// A number as the page should read it: shortest decimal form, null when absent or not finite.
std::string js_number(std::optional<double> value) {
  // Formatting NaN or infinity would put nan or inf into the script, which the page would read as
  // unknown names.
  if (!value || !std::isfinite(*value)) return "null";
  return fmt::format("{}", *value);
}

// JSON has no form for NaN or infinity, so such a coordinate is sent as null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Reads `timeout` in seconds, fractions included: 0.5 gives 500 ms and 300 gives 120000 ms. The
// cap is applied while the value is still a double, so a huge number cannot overflow the cast; NaN
// fails the test above 0 and takes the fallback.
milliseconds timeout_or(const json& params, seconds fallback) {
  if (params.is_object())
    if (auto it = params.find("timeout"); it != params.end() && it->is_number()) {
      const double s = it->get<double>();
      if (s > 0) return milliseconds(static_cast<std::int64_t>(std::min(s, 120.0) * 1000));
    }
  return fallback;
}

// Handlers that make several calls fetch the id once and pass it to each, so the calls all address
// the same tab.
Result<std::string> tab_session_id(BrowserSession& session) {
  auto [session_id, index] = TRY(active_tab_session(session));
  (void)index;
  return session_id;
}

Result<json> navigate(BrowserSession& session, const json& params) {
  auto url = param_str(params, {"url", "target", "href"});
  if (!url) return fail("navigate: missing url");
  // The body text is added to page_navigate's own answer. If reading the text fails, the action
  // answers an error although the page has already been navigated.
  json out = TRY(page_navigate(session, *url, load_timeout(params)));
  out["content"] = TRY(page_body_text(session));
  return out;
}

Result<json> back(BrowserSession& session, const ActionEnv& env) {
  const std::string id = TRY(tab_session_id(session));
  TRY(page_evaluate(*session.cdp, id, "history.back()", seconds(10)));
  // history.back() does not wait for the page to load, so the ready state is polled for up to 30
  // s. A failed probe counts as not ready and is tried again. Running out of time is no error: the
  // url is reported either way.
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto ready = page_evaluate(*session.cdp, id, "document.readyState === 'complete'", milliseconds(200));
    if (ready && *ready == true) break;
    pause(env, milliseconds(100));
  }
  pause(env, milliseconds(300));
  return url_result(session);
}

Result<json> reload(BrowserSession& session) {
  const std::string id = TRY(tab_session_id(session));
  // Any load still under way is stopped first, and ignoreCache makes the reload fetch afresh. The
  // outcome of the ready-state wait is not looked at, so a slow page does not by itself fail the
  // action.
  TRY(cdp_call(*session.cdp, "Page.stopLoading", json::object(), id, seconds(10)));
  TRY(cdp_call(*session.cdp, "Page.reload", json{{"ignoreCache", true}}, id, seconds(40)));
  wait_ready_state(*session.cdp, id, seconds(30));
  return url_result(session);
}

Result<json> stop(BrowserSession& session) {
  const std::string id = TRY(tab_session_id(session));
  TRY(cdp_call(*session.cdp, "Page.stopLoading", json::object(), id, seconds(10)));
  return json::object();
}

Result<json> wait_for(BrowserSession& session, const json& params, const ActionEnv& env) {
  auto selector = param_str(params, {"selector"});
  if (!selector) return fail("wait_for: missing selector");
  const milliseconds timeout = load_timeout(params);
  const std::string id = TRY(tab_session_id(session));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string probe = "(document.querySelector(" + js_string(*selector) + ") !== null)";
  // The probe runs before the deadline is checked, so even a tiny timeout gets one look at the
  // page. A failed evaluation counts as not found and is repeated until time runs out. A probe has
  // its own 10 s limit, so the action can end somewhat after the deadline.
  for (;;) {
    auto found = page_evaluate(*session.cdp, id, probe, seconds(10));
    if (found && *found == true) return json{{"found", true}};
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("wait_for: selector {} not found within {:.0f}s", *selector,
                              std::chrono::duration<double>(timeout).count()));
    pause(env, milliseconds(150));
  }
}

std::string snapshot_call() { return fmt::format("__tvnApi.snapshot({})", kSnapshotLimit); }

Result<json> state(BrowserSession& session) {
  // This call comes first because it opens a tab when none is active; the url and title are then
  // refreshed to describe the tab the elements came from. The bounds check covers an active index
  // outside the tab list, which gives empty strings.
  json elements = TRY(page_api(session, snapshot_call(), seconds(20)));
  refresh_active(session);
  const bool named = session.active < session.tabs.size();
  return json{{"url", named ? session.tabs[session.active].url : std::string()},
              {"title", named ? session.tabs[session.active].title : std::string()},
              {"viewport", {{"width", session.width}, {"height", session.height}}},
              {"tabs", tabs_json(session.tabs, 0, session)},
              {"elements", std::move(elements)}};
}

Result<json> snapshot(BrowserSession& session) {
  const std::string id = TRY(tab_session_id(session));
  // Unlike state, the url and title come from the page itself under the same id as the elements.
  // The later refresh only updates the session's record and does not change this answer.
  json meta = TRY(page_evaluate(*session.cdp, id, kMetaExpression, seconds(10)));
  json elements = TRY(eval_page_api(*session.cdp, id, snapshot_call(), seconds(20)));
  refresh_active(session);
  return json{{"url", member_or_null(meta, "url")},
              {"title", member_or_null(meta, "title")},
              {"elements", std::move(elements)}};
}

Result<json> screenshot(BrowserSession& session, const json& params) {
  const std::string id = TRY(tab_session_id(session));
  // Only a JSON true asks for the full page; 1 or "true" does not. The contains test must come
  // first, since indexing a const JSON object by a missing key is undefined.
  const bool full_page = params.is_object() && params.contains("fullPage") && params["fullPage"] == true;
  json request{{"format", "png"}};
  if (full_page) request["captureBeyondViewport"] = true;
  json reply = TRY(cdp_call(*session.cdp, "Page.captureScreenshot", request, id, seconds(40)));
  if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_string())
    return fail("screenshot: no image data returned");
  refresh_active(session);
  // The size is worked out before the answer is built, because building it moves the base64 text
  // out of the reply.
  const std::uint64_t bytes = base64_decoded_len(reply["data"].get_ref<const std::string&>());
  return json{{"base64", std::move(reply["data"])},
              {"mime", "image/png"},
              {"bytes", bytes},
              {"url", active_tab_url(session)},
              {"fullPage", full_page}};
}

Result<json> find(BrowserSession& session, const json& params) {
  auto query = param_str(params, {"query", "text"});
  if (!query) return fail("find: missing query");
  const std::string needle = js_string(*query);
  // Text hits take the places first and attribute hits fill what is left, skipping any equal to
  // one already listed. With 15 text hits and 8 attribute hits of which 2 are repeats, 5 of the 6
  // new ones are added and the count is 20.
  json texts = TRY(page_api(session, fmt::format("__tvnApi.findText({}, {})", needle, kFindLimit), seconds(20)));
  json attrs = TRY(page_api(session, fmt::format("__tvnApi.findAttrs({}, {})", needle, kFindLimit), seconds(20)));
  json results = texts.is_array() ? std::move(texts) : json::array();
  if (attrs.is_array())
    for (auto& item : attrs) {
      if (results.size() >= kFindLimit) break;
      if (std::find(results.begin(), results.end(), item) == results.end()) results.push_back(std::move(item));
    }
  // Counted before the move below, since an initializer list is evaluated left to right and the
  // array would be gone by then.
  const std::size_t count = results.size();
  return json{{"results", std::move(results)}, {"count", count}};
}

// Runs `call` on the element numbered `index`. Numbers exist only once a snapshot or a search
// has given them in the current document, so an index nobody has given yet (no snapshot since
// the page loaded, or one from an earlier page) is told apart from a failing page call.
Result<json> on_numbered_element(BrowserSession& session, std::int64_t index, const std::string& call) {
  // The comma expression yields true whatever the call itself returns, so a false answer can only
  // mean that the number is unknown. For index 7 the page evaluates: __tvnApi.hasIdx(7) ? (call,
  // true) : false.
  json done = TRY(page_api(session, fmt::format("__tvnApi.hasIdx({}) ? ({}, true) : false", index, call), seconds(20)));
  if (done != true) return fail(fmt::format("element index {} is unknown: take a snapshot first", index));
  return url_result(session);
}

Result<json> click(BrowserSession& session, const json& params) {
  // A selector wins over an index when both are given, and it skips the check for known numbers.
  if (auto selector = param_str(params, {"selector"})) {
    TRY(page_api(session, "__tvnApi.clickSel(" + js_string(*selector) + ")", seconds(20)));
    return url_result(session);
  }
  auto index = param_int(params, "index");
  if (!index) return fail("click: missing selector");
  // The number becomes an attribute selector, such as [data-tvn-idx="7"], so both ways of clicking
  // end in clickSel. js_string then quotes it for the script, inner quotes included.
  const std::string selector = fmt::format("[data-tvn-idx=\"{}\"]", *index);
  return on_numbered_element(session, *index, "__tvnApi.clickSel(" + js_string(selector) + ")");
}

Result<json> tap(BrowserSession& session, const json& params) {
  auto x = param_number(params, {"coordinateX", "x"});
  auto y = param_number(params, {"coordinateY", "y"});
  // Coordinates win over an index, but only as a pair: with x alone the index is tried next.
  if (x && y) {
    const auto count_param = param_number(params, {"clickCount"});
    // The count is at least 1 and a fractional or huge number is turned into an integer by
    // saturating_i64. One press and release pair carries the count; the pair is not repeated.
    const std::int64_t clicks = std::max<std::int64_t>(1, count_param ? saturating_i64(*count_param) : 1);
    const std::string id = TRY(tab_session_id(session));
    // `buttons` is the mask of buttons held after the event: 1 for the left button on the press, 0
    // on the release. The press must come first, and if it fails no release is sent.
    for (const auto& [type, buttons] : {std::pair{"mousePressed", 1}, std::pair{"mouseReleased", 0}})
      TRY(cdp_call(*session.cdp, "Input.dispatchMouseEvent",
                   json{{"type", type},
                        {"x", finite_or_null(*x)},
                        {"y", finite_or_null(*y)},
                        {"button", "left"},
                        {"clickCount", clicks},
                        {"buttons", buttons}},
                   id, seconds(15)));
    return url_result(session);
  }
  if (auto index = param_number(params, {"index"})) {
    const std::int64_t position = saturating_i64(*index);
    json hit = TRY(page_api(session, fmt::format("__tvnApi.tapIndex({})", position), seconds(15)));
    refresh_active(session);
    // A miss is a successful answer with an `error` member, unlike the failed Result that click
    // gives for an unknown number.
    if (hit == true) return json{{"url", active_tab_url(session)}};
    return json{{"error", fmt::format("no element at index {}", position)}};
  }
  return fail("tap requires index or coordinateX/coordinateY");
}

Result<json> type_text(BrowserSession& session, const json& params) {
  // An index that param_int does not accept gets a second try as a plain number, saturated to 64
  // bits.
  std::optional<std::int64_t> index = param_int(params, "index");
  if (!index)
    if (auto n = param_number(params, {"index"})) index = saturating_i64(*n);
  if (!index) return fail("type_text: missing index");
  const std::string text = param_str(params, {"text"}).value_or("");
  // Clearing is the default: only a JSON false turns it off, so a missing, null or 0 clearFirst
  // still clears.
  const bool clear_first = !(params.is_object() && params.contains("clearFirst") && params["clearFirst"] == false);
  return on_numbered_element(session, *index,
                             fmt::format("__tvnApi.setValueIdx({}, {}, {})", *index, js_string(text), clear_first));
}

Result<json> press_keys(BrowserSession& session, const json& params) {
  auto keys = param_str(params, {"keys", "key"});
  if (!keys) return fail("press_keys: missing keys");
  // The whole list is parsed before a tab is looked up, so a bad chord at the end means that no
  // key at all is sent.
  const std::vector<KeyChord> chords = TRY(parse_key_chords(*keys));
  const std::string id = TRY(tab_session_id(session));
  for (const KeyChord& chord : chords) {
    json event{{"type", "keyDown"},
               {"key", chord.key},
               {"code", chord.code},
               {"windowsVirtualKeyCode", chord.windows_virtual_key_code},
               {"nativeVirtualKeyCode", chord.windows_virtual_key_code},
               {"modifiers", chord.modifiers}};
    // Only the keyDown event carries text. The same object is then reused for keyUp, so the text
    // has to be erased. Modifiers travel as a field of both events and are not pressed as keys of
    // their own.
    if (chord.text) event["text"] = *chord.text;
    TRY(cdp_call(*session.cdp, "Input.dispatchKeyEvent", event, id, seconds(15)));
    event["type"] = "keyUp";
    event.erase("text");
    TRY(cdp_call(*session.cdp, "Input.dispatchKeyEvent", event, id, seconds(15)));
  }
  return url_result(session);
}

Result<json> scroll(BrowserSession& session, const json& params) {
  const std::string direction = js_string(param_str(params, {"direction"}).value_or("down"));
  // A missing or non-finite amount or page count reaches the page script as null, not as zero.
  const std::string amount = js_number(param_number(params, {"amount"}));
  const std::string pages = js_number(param_number(params, {"pages"}));
  const auto index = param_number(params, {"index"});
  const std::string call =
      index ? fmt::format("__tvnApi.scrollIndex({}, {}, {}, {})", saturating_i64(*index), direction, amount, pages)
            : fmt::format("__tvnApi.scrollDir({}, {}, {})", direction, amount, pages);
  TRY(page_api(session, call, seconds(15)));
  return json::object();
}

Result<json> scroll_to(BrowserSession& session, const json& params) {
  auto text = param_str(params, {"text", "query"});
  if (!text) return fail("scroll_to: missing text");
  // Text that is not on the page is no error; the answer then says found false.
  json found = TRY(page_api(session, "__tvnApi.scrollToText(" + js_string(*text) + ")", seconds(15)));
  refresh_active(session);
  return json{{"found", found == true}, {"url", active_tab_url(session)}};
}

}  // namespace

milliseconds wait_pause(const json& params) {
  auto secs = param_number(params, {"seconds", "secs", "duration"});
  // `timeout` is read only when none of the first three gives a number. So seconds -1 with timeout
  // 10 pauses 3000 ms, not 10000, while 0 is accepted and means no pause.
  if (!secs) secs = param_number(params, {"timeout"});
  double s = 3;
  if (secs && !std::isnan(*secs) && *secs >= 0) s = std::min(*secs, 30.0);
  return milliseconds(static_cast<std::int64_t>(s * 1000));
}

milliseconds load_timeout(const json& params) { return timeout_or(params, seconds(30)); }

milliseconds web_search_timeout(const json& params) { return timeout_or(params, seconds(45)); }

// Names are compared exactly, case included, and a few actions have a second spelling. A new
// action needs its own line above the final error, which is where unknown names end.
Result<json> run_browser_action(BrowserSession& session, std::string_view action, const json& params,
                                const ActionEnv& env) {
  if (action == "navigate") return navigate(session, params);
  if (action == "back") return back(session, env);
  if (action == "reload") return reload(session);
  if (action == "stop") return stop(session);
  // wait does not use the session, so it neither opens a tab nor needs a working browser.
  if (action == "wait") {
    pause(env, wait_pause(params));
    return json::object();
  }
  if (action == "wait_for" || action == "waitFor") return wait_for(session, params, env);
  if (action == "state") return state(session);
  if (action == "snapshot") return snapshot(session);
  if (action == "screenshot" || action == "capture") return screenshot(session, params);
  if (action == "find") return find(session, params);
  if (action == "click") return click(session, params);
  if (action == "tap") return tap(session, params);
  if (action == "type_text") return type_text(session, params);
  if (action == "press_keys") return press_keys(session, params);
  if (action == "scroll") return scroll(session, params);
  if (action == "scroll_to") return scroll_to(session, params);
  if (action == "type") return action_type(session, params);
  if (action == "eval") return action_eval(session, params);
  if (action == "select") return action_select(session, params);
  if (action == "list_options") return action_list_options(session, params);
  if (action == "pick_option") return action_pick_option(session, params);
  if (action == "upload") return action_upload(session, params, env);
  if (action == "extract") return action_extract(session, params);
  if (action == "read_page") return action_read_page(session, params);
  if (action == "extract_structured") return action_extract_structured(session, params);
  if (action == "new_tab") return action_new_tab(session, params);
  if (action == "close_tab") return action_close_tab(session, params);
  if (action == "focus_tab") return action_focus_tab(session, params);
  if (action == "list_tabs") return action_list_tabs(session);
  if (action == "web_search") return action_web_search(session, params, env);
  if (action == "finish") return fail(std::string(kFinishRefusal));
  return fail(fmt::format("unsupported browser action: {}", action));
}

}  // namespace torvanel::browser
