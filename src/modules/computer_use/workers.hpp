#pragma once
// Computer use on one of two surfaces: the X11 desktop (platform/desktop) or the current page
// of the automated browser (over the DevTools protocol, with the browser state's lock held
// for the whole operation). Six blocking workers, each resolving its target, running the
// desktop or page operation and building its result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"

namespace torvanel::computer_use {

enum class CuTarget : std::uint8_t { Desktop, Page };

// No text: desktop. Otherwise the text without leading and trailing White_Space, exactly
// "page" or "browser", is the page; anything else (also "", "Page") is the desktop.
CuTarget parse_cu_target(const std::optional<std::string>& text);
std::string_view cu_target_name(CuTarget target);  // "desktop", "page"

struct CuElement {
  std::string name;
  std::string role;
  std::int32_t x = 0, y = 0, width = 0, height = 0, center_x = 0, center_y = 0;
};
// The centres are x + width / 2 and y + height / 2, dividing toward zero.
CuElement cu_element(std::string name, std::string role, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height);

struct CuScreenshot {
  std::string data;  // Base64 of the PNG
  std::string mime = "image/png";
  std::string target;  // "desktop" or "page"
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Worker inputs; `target` is the resolved name the inner operations hand over.
struct FindInput {
  std::string target;
  std::string query;
  std::uint32_t limit = 40;
};
struct ScreenshotInput {
  std::string target;
  std::optional<bool> full_page;
};
struct KeyInput {
  std::string target;
  std::string keys;
};
struct TypeInput {
  std::string target;
  std::string text;
  std::uint64_t count = 0;
};
struct ClickInput {
  std::string target;
  std::int32_t x = 0, y = 0;
  std::string button;
  std::uint32_t click_count = 1;
};
struct ScrollInput {
  std::string target;
  std::int32_t x = 0, y = 0, delta = 0;
};

// The six workers. They block (AT-SPI, X requests, DevTools requests): run them on the
// blocking pool. `app` reaches the registered BrowserState for the page.
Result<std::vector<CuElement>> cu_find_blocking(host::AppContext& app, FindInput in);
Result<CuScreenshot> cu_capture_screenshot(host::AppContext& app, ScreenshotInput in);
Result<json> cu_key_blocking(host::AppContext& app, KeyInput in);
Result<json> cu_type_blocking(host::AppContext& app, TypeInput in);
Result<json> cu_click_blocking(host::AppContext& app, ClickInput in);
Result<json> cu_scroll_blocking(host::AppContext& app, ScrollInput in);

// The workers the inner operations call: the real ones unless a test puts its own in the
// registered ComputerUseState.
struct CuWorkers {
  std::function<Result<std::vector<CuElement>>(host::AppContext&, FindInput)> find = cu_find_blocking;
  std::function<Result<CuScreenshot>(host::AppContext&, ScreenshotInput)> screenshot = cu_capture_screenshot;
  std::function<Result<json>(host::AppContext&, KeyInput)> key = cu_key_blocking;
  std::function<Result<json>(host::AppContext&, TypeInput)> type = cu_type_blocking;
  std::function<Result<json>(host::AppContext&, ClickInput)> click = cu_click_blocking;
  std::function<Result<json>(host::AppContext&, ScrollInput)> scroll = cu_scroll_blocking;
};

struct ComputerUseState {
  static constexpr std::string_view kStateName = "ComputerUseState";
  CuWorkers workers;
};

// ---- Page-side pieces, on their own so they are seen without a browser ---------------------

// The find script for a needle (ASCII-lower-cased, not trimmed) and an effective limit.
std::string page_find_script(std::string_view query, std::uint32_t limit);
// The elements of an "eval" answer: its "result" array, each entry read leniently.
std::vector<CuElement> page_find_elements(const json& answer);
// A number member as a 32-bit integer: truncated toward zero, saturated; NaN, absent or not
// a number gives 0.
std::int32_t page_number(const json& object, std::string_view key);

}  // namespace torvanel::computer_use
