#include "modules/computer_use/commands.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/text.hpp"

namespace torvanel::computer_use {

namespace {

// The workers of the registered state, else the real ones.
CuWorkers workers_of(host::AppContext& app) {
  if (auto state = app.states.find<ComputerUseState>()) return state->workers;
  return CuWorkers{};
}

// Runs one worker; what it throws is its failure.
template <class F>
auto run_cu_blocking(F&& work) -> decltype(work()) {
  using R = decltype(work());
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return R(std::unexpected("computer_use: task crashed: " + std::string(e.what())));
  } catch (...) {
    return R(std::unexpected(std::string("computer_use: task crashed: unknown exception")));
  }
}

std::string resolved(const std::optional<std::string>& target) {
  return std::string(cu_target_name(parse_cu_target(target)));
}

}  // namespace

Result<std::vector<CuElement>> cu_find_impl(host::AppContext& app, std::optional<std::string> target, std::string query,
                                            std::optional<std::uint32_t> limit) {
  FindInput in{resolved(target), std::move(query), std::clamp<std::uint32_t>(limit.value_or(40), 1, 200)};
  return run_cu_blocking([&] { return workers_of(app).find(app, std::move(in)); });
}

Result<json> cu_scroll_impl(host::AppContext& app, std::optional<std::string> target, std::int32_t x, std::int32_t y,
                            std::int32_t delta) {
  ScrollInput in{resolved(target), x, y, delta};
  return run_cu_blocking([&] { return workers_of(app).scroll(app, std::move(in)); });
}

Result<json> cu_key_impl(host::AppContext& app, std::optional<std::string> target, std::string keys) {
  KeyInput in{resolved(target), std::move(keys)};
  return run_cu_blocking([&] { return workers_of(app).key(app, std::move(in)); });
}

Result<json> cu_type_impl(host::AppContext& app, std::optional<std::string> target, std::string text) {
  const std::uint64_t count = utf8_scalar_count(text);
  TypeInput in{resolved(target), std::move(text), count};
  return run_cu_blocking([&] { return workers_of(app).type(app, std::move(in)); });
}

Result<json> cu_click_impl(host::AppContext& app, std::optional<std::string> target, std::int32_t x, std::int32_t y,
                           std::optional<std::string> button, std::optional<std::uint32_t> click_count) {
  const std::uint32_t count = click_count.value_or(0) == 0 ? 1 : *click_count;
  ClickInput in{resolved(target), x, y, std::move(button).value_or("left"), count};
  return run_cu_blocking([&] { return workers_of(app).click(app, std::move(in)); });
}

Result<CuScreenshot> cu_screenshot_impl(host::AppContext& app, std::optional<std::string> target,
                                        std::optional<bool> full_page) {
  ScreenshotInput in{resolved(target), full_page};
  return run_cu_blocking([&] { return workers_of(app).screenshot(app, std::move(in)); });
}

ordered_json cu_elements_json(const std::vector<CuElement>& elements) {
  ordered_json out = ordered_json::array();
  for (const CuElement& e : elements) {
    ordered_json item;
    item["name"] = e.name;
    item["role"] = e.role;
    item["x"] = e.x;
    item["y"] = e.y;
    item["width"] = e.width;
    item["height"] = e.height;
    item["centerX"] = e.center_x;
    item["centerY"] = e.center_y;
    out.push_back(std::move(item));
  }
  return out;
}

ordered_json cu_screenshot_json(const CuScreenshot& shot) {
  ordered_json out;
  out["base64"] = shot.data;
  out["mime"] = shot.mime;
  out["width"] = shot.width;
  out["height"] = shot.height;
  out["bytes"] = shot.bytes;
  out["target"] = shot.target;
  return out;
}

Result<ordered_json> cu_find(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  auto query = TRY(inv.arg<std::string>("query"));
  auto limit = TRY(inv.arg<std::optional<std::uint32_t>>("limit"));
  return cu_elements_json(TRY(cu_find_impl(*inv.ctx, std::move(target), std::move(query), limit)));
}

Result<json> cu_scroll(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  const auto x = TRY(inv.arg<std::int32_t>("x"));
  const auto y = TRY(inv.arg<std::int32_t>("y"));
  const auto delta = TRY(inv.arg<std::int32_t>("delta"));
  return cu_scroll_impl(*inv.ctx, std::move(target), x, y, delta);
}

Result<json> cu_key(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  auto keys = TRY(inv.arg<std::string>("keys"));
  return cu_key_impl(*inv.ctx, std::move(target), std::move(keys));
}

Result<json> cu_type(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  auto text = TRY(inv.arg<std::string>("text"));
  return cu_type_impl(*inv.ctx, std::move(target), std::move(text));
}

Result<json> cu_click(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  const auto x = TRY(inv.arg<std::int32_t>("x"));
  const auto y = TRY(inv.arg<std::int32_t>("y"));
  auto button = TRY(inv.arg<std::optional<std::string>>("button"));
  const auto count = TRY(inv.arg<std::optional<std::uint32_t>>("clickCount"));
  return cu_click_impl(*inv.ctx, std::move(target), x, y, std::move(button), count);
}

Result<ordered_json> cu_screenshot(const host::Invocation& inv) {
  auto target = TRY(inv.arg<std::optional<std::string>>("target"));
  const auto full_page = TRY(inv.arg<std::optional<bool>>("fullPage"));
  return cu_screenshot_json(TRY(cu_screenshot_impl(*inv.ctx, std::move(target), full_page)));
}

}  // namespace torvanel::computer_use
