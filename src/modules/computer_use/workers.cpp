#include "modules/computer_use/workers.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/cdp.hpp"
#include "modules/browser/key_chords.hpp"
#include "modules/browser/page.hpp"
#include "modules/browser/params.hpp"
#include "platform/desktop/desktop.hpp"

namespace torvanel::computer_use {

using namespace std::chrono_literals;
using browser::BrowserSession;

CuTarget parse_cu_target(const std::optional<std::string>& text) {
  if (!text) return CuTarget::Desktop;
  const std::string_view trimmed = trim_whitespace(*text);
  return trimmed == "page" || trimmed == "browser" ? CuTarget::Page : CuTarget::Desktop;
}

std::string_view cu_target_name(CuTarget target) { return target == CuTarget::Page ? "page" : "desktop"; }

CuElement cu_element(std::string name, std::string role, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) {
  const auto centre = [](std::int32_t start, std::int32_t size) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(start) + size / 2);
  };
  return CuElement{std::move(name), std::move(role), x, y, width, height, centre(x, width), centre(y, height)};
}

namespace {

// The page work runs as the body of the browser session, launched visible at 1280 x 800
// when there is none.
template <class F>
auto on_page(host::AppContext& app, F&& body) -> std::invoke_result_t<F, BrowserSession&> {
  using R = std::invoke_result_t<F, BrowserSession&>;
  auto state = app.states.find<browser::BrowserState>();
  if (!state) return R(std::unexpected(std::string("computer_use: the browser state is not registered")));
  static const json config{{"headless", false}, {"viewport", {{"width", 1280}, {"height", 800}}}};
  return browser::with_browser_session(*state, config, std::forward<F>(body));
}

bool on_desktop(const std::string& target) { return parse_cu_target(target) == CuTarget::Desktop; }

std::string ascii_lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A non-negative JSON integer member, else 0.
std::uint32_t viewport_side(const json& viewport, std::string_view key) {
  auto it = viewport.is_object() ? viewport.find(key) : viewport.end();
  if (it == viewport.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    return n > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(n);
  }
  const auto n = it->get<std::int64_t>();
  return n < 0 || n > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(n);
}

Result<CuScreenshot> page_screenshot(BrowserSession& s, bool full_page) {
  auto [session_id, index] = TRY(browser::active_tab_session(s));
  json params{{"format", "png"}};
  if (full_page) params["captureBeyondViewport"] = true;
  const json shot = TRY(browser::cdp_call(*s.cdp, "Page.captureScreenshot", params, session_id, 40s));
  if (!shot.is_object() || !shot.contains("data") || !shot["data"].is_string())
    return fail(std::string("computer_use: screenshot returned no image data"));
  std::string data = shot["data"].get<std::string>();
  const json metrics = TRY(browser::cdp_call(*s.cdp, "Page.getLayoutMetrics", json::object(), session_id, 10s));
  json viewport;
  if (metrics.is_object() && metrics.contains("cssVisualViewport")) viewport = metrics["cssVisualViewport"];
  else if (metrics.is_object() && metrics.contains("cssLayoutViewport")) viewport = metrics["cssLayoutViewport"];
  const std::uint32_t width = viewport_side(viewport, "clientWidth"), height = viewport_side(viewport, "clientHeight");
  if (width == 0 || height == 0) return fail(std::string("computer_use: the page reported no viewport size"));
  (void)browser::refresh_tab_meta(s, index);
  CuScreenshot out;
  out.bytes = browser::base64_decoded_len(data);
  out.data = std::move(data);
  out.target = "page";
  out.width = width;
  out.height = height;
  return out;
}

Status page_mouse(BrowserSession& s, const std::vector<json>& events) {
  auto [session_id, index] = TRY(browser::active_tab_session(s));
  (void)index;
  for (const json& event : events) TRY(browser::cdp_call(*s.cdp, "Input.dispatchMouseEvent", event, session_id, 15s));
  return ok();
}

}  // namespace

std::int32_t page_number(const json& object, std::string_view key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  if (it == object.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(value));
}

std::string page_find_script(std::string_view query, std::uint32_t limit) {
  const std::string needle = json(ascii_lower_copy(query)).dump(-1, ' ', false, json::error_handler_t::replace);
  return fmt::format(R"JS((() => {{
  const needle = {}, limit = {}, out = [];
  const selector = 'a, button, input, textarea, select, summary, [role="button"], [role="link"], ' +
    '[role="checkbox"], [contenteditable="true"]';
  for (const el of document.querySelectorAll(selector)) {{
    if (out.length >= limit) break;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0) || !(r.height > 0)) continue;
    let label = '';
    for (const v of [el.innerText, el.value, el.getAttribute('aria-label'), el.getAttribute('placeholder'), el.id]) {{
      if (typeof v === 'string' && v.length > 0) {{ label = v; break; }}
    }}
    label = label.trim().slice(0, 160);
    if (!label) continue;
    if (needle && !label.toLowerCase().includes(needle)) continue;
    out.push({{ name: label, role: el.getAttribute('role') || el.tagName.toLowerCase(),
      x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) }});
  }}
  return out;
}})())JS",
                     needle, limit);
}

std::vector<CuElement> page_find_elements(const json& answer) {
  std::vector<CuElement> out;
  if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_array()) return out;
  for (const json& item : answer["result"]) {
    const auto text = [&](std::string_view key) {
      auto it = item.is_object() ? item.find(key) : item.end();
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    out.push_back(cu_element(text("name"), text("role"), page_number(item, "x"), page_number(item, "y"),
                             page_number(item, "width"), page_number(item, "height")));
  }
  return out;
}

// ---- The workers -------------------------------------------------------------------------------

Result<std::vector<CuElement>> cu_find_blocking(host::AppContext& app, FindInput in) {
  if (on_desktop(in.target)) {
    TRY_STATUS(desktop::ensure_desktop());
    auto items = TRY(desktop::desktop_find_elements(in.query, in.limit));
    std::vector<CuElement> out;
    out.reserve(items.size());
    for (auto& item : items)
      out.push_back(cu_element(std::move(item.name), std::move(item.role), item.x, item.y, item.width, item.height));
    return out;
  }
  const std::string script = page_find_script(in.query, std::min<std::uint32_t>(in.limit, 200));
  return on_page(app, [&](BrowserSession& s) -> Result<std::vector<CuElement>> {
    return page_find_elements(TRY(browser::run_browser_action(s, "eval", json{{"js", script}})));
  });
}

Result<CuScreenshot> cu_capture_screenshot(host::AppContext& app, ScreenshotInput in) {
  if (on_desktop(in.target)) {
    TRY_STATUS(desktop::ensure_desktop());
    auto capture = TRY(desktop::desktop_capture());
    CuScreenshot out;
    out.bytes = capture.png.size();
    out.data = base64_encode(std::string_view(capture.png));
    out.target = "desktop";
    out.width = capture.width;
    out.height = capture.height;
    return out;
  }
  const bool full_page = in.full_page.value_or(false);
  return on_page(app, [&](BrowserSession& s) { return page_screenshot(s, full_page); });
}

namespace {

// The result builders: the operation the target chooses, then the result on success.
template <class Desktop, class Page>
Result<json> run_with(host::AppContext& app, const std::string& target, Desktop&& desktop_op, Page&& page_op,
                      json result) {
  if (on_desktop(target)) {
    TRY_STATUS(desktop::ensure_desktop());
    TRY_STATUS(desktop_op());
  } else {
    TRY_STATUS(on_page(app, std::forward<Page>(page_op)));
  }
  return result;
}

}  // namespace

Result<json> cu_key_blocking(host::AppContext& app, KeyInput in) {
  const auto desktop_op = [&]() -> Status {
    const auto chords = TRY(browser::parse_key_chords(in.keys));
    std::vector<desktop::ChordKeys> presses;
    presses.reserve(chords.size());
    for (const auto& chord : chords) presses.push_back({chord.windows_virtual_key_code, chord.modifiers});
    return desktop::desktop_press_keys(presses);
  };
  const auto page_op = [&](BrowserSession& s) -> Status {
    TRY(browser::run_browser_action(s, "press_keys", json{{"keys", in.keys}}));
    return ok();
  };
  return run_with(app, in.target, desktop_op, page_op, json{{"keys", in.keys}});
}

Result<json> cu_type_blocking(host::AppContext& app, TypeInput in) {
  const auto desktop_op = [&] { return desktop::desktop_type_text(in.text); };
  const auto page_op = [&](BrowserSession& s) -> Status {
    auto [session_id, index] = TRY(browser::active_tab_session(s));
    (void)index;
    TRY(browser::cdp_call(*s.cdp, "Input.insertText", json{{"text", in.text}}, session_id, 15s));
    return ok();
  };
  return run_with(app, in.target, desktop_op, page_op, json{{"typed", in.count}});
}

Result<json> cu_click_blocking(host::AppContext& app, ClickInput in) {
  const std::uint32_t count = std::max<std::uint32_t>(in.click_count, 1);
  const auto desktop_op = [&] { return desktop::desktop_click(in.x, in.y, in.button, count); };
  const auto page_op = [&](BrowserSession& s) {
    const double x = in.x, y = in.y;
    const int buttons = in.button == "middle" ? 4 : in.button == "right" ? 2 : 1;
    json common{{"x", x}, {"y", y}, {"button", in.button}, {"buttons", buttons}, {"clickCount", count}};
    json pressed = common, released = common;
    pressed["type"] = "mousePressed";
    released["type"] = "mouseReleased";
    return page_mouse(s, {json{{"type", "mouseMoved"}, {"x", x}, {"y", y}}, pressed, released});
  };
  return run_with(app, in.target, desktop_op, page_op,
                  json{{"x", in.x}, {"y", in.y}, {"button", in.button}, {"clickCount", in.click_count}});
}

Result<json> cu_scroll_blocking(host::AppContext& app, ScrollInput in) {
  const auto desktop_op = [&] { return desktop::desktop_scroll(in.x, in.y, in.delta); };
  const auto page_op = [&](BrowserSession& s) {
    const double x = in.x, y = in.y;
    return page_mouse(s, {json{{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", in.delta}}});
  };
  return run_with(app, in.target, desktop_op, page_op, json{{"x", in.x}, {"y", in.y}, {"delta", in.delta}});
}

}  // namespace torvanel::computer_use
