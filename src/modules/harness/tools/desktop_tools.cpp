#include "modules/harness/tools/desktop_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "modules/browser/commands.hpp"
#include "modules/computer_use/commands.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/images.hpp"
#include "modules/harness/tools/ui_tools.hpp"

namespace torvanel::harness {

namespace {

ToolExecutionResult from_result(Result<json> result) {
  if (!result) return tool_failure(std::move(result).error());
  return tool_success(std::move(*result));
}

// The screenshot step: the Base64 text becomes a queued image, or the reason it could not.
// Returns whether it was queued.
bool attach_screenshot(ToolCallContext& ctx, std::string_view call_id, std::string_view base64, json& result) {
  auto queued = queue_screenshot_base64(*ctx.harness.tool_images, call_id, base64);
  if (!queued) {
    result["imageError"] = std::move(queued).error();
    return false;
  }
  result["imageAttached"] = true;
  return true;
}

// A coordinate or delta: a whole number that fits 64 bits, held to the 32-bit range (a wild
// value lands at the screen's edge, not at a wrapped-around point); anything else is 0.
std::int32_t coordinate_arg(const json& args, std::string_view name) {
  const std::int64_t value = int_arg(args, name).value_or(0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A non-negative whole number, its low 32 bits.
std::optional<std::uint32_t> low_u32_arg(const json& args, std::string_view name) {
  auto value = uint_arg(args, name);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

constexpr std::string_view kUnknownActionText =
    "computer_use: unknown action `{}` (expected capture, click, type, key, scroll or find)";

Result<json> capture(host::AppContext& app, const json& args, std::optional<std::string> target, ToolCallContext& ctx,
                     std::string_view call_id) {
  auto shot = computer_use::cu_screenshot_impl(app, std::move(target), bool_arg(args, "full_page").value_or(false));
  if (!shot) return std::unexpected(std::move(shot).error());
  json result{{"target", shot->target},
              {"width", shot->width},
              {"height", shot->height},
              {"bytes", shot->bytes},
              {"mime", shot->mime}};
  // Only the boolean false turns the image off; the Base64 text never goes into the result.
  if (bool_arg(args, "include_image") != std::optional<bool>(false))
    attach_screenshot(ctx, call_id, shot->data, result);
  return result;
}

Result<json> run_action(host::AppContext& app, std::string_view action, const json& args,
                        std::optional<std::string> target, ToolCallContext& ctx, std::string_view call_id) {
  if (action == "capture") return capture(app, args, std::move(target), ctx, call_id);
  if (action == "click")
    return computer_use::cu_click_impl(app, std::move(target), coordinate_arg(args, "x"), coordinate_arg(args, "y"),
                                       string_arg(args, "button").value_or("left"),
                                       low_u32_arg(args, "click_count").value_or(1));
  if (action == "type") {
    auto text = string_arg(args, "text");
    if (!text) return fail("computer_use type requires `text`.");
    return computer_use::cu_type_impl(app, std::move(target), std::move(*text));
  }
  if (action == "key") {
    auto keys = string_arg(args, "keys");
    if (!keys) return fail("computer_use key requires `keys`.");
    return computer_use::cu_key_impl(app, std::move(target), std::move(*keys));
  }
  if (action == "scroll")
    return computer_use::cu_scroll_impl(app, std::move(target), coordinate_arg(args, "x"), coordinate_arg(args, "y"),
                                        coordinate_arg(args, "delta"));
  if (action == "find") {
    // A limit beyond 32 bits asks for everything, as the largest limit does.
    std::optional<std::uint32_t> limit;
    if (auto asked = uint_arg(args, "limit"))
      limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(*asked, std::numeric_limits<std::uint32_t>::max()));
    auto found = computer_use::cu_find_impl(app, std::move(target), string_arg(args, "query").value_or(""), limit);
    if (!found) return std::unexpected(std::move(found).error());
    return json{{"elements", json(computer_use::cu_elements_json(*found))}};
  }
  return fail(fmt::format(fmt::runtime(kUnknownActionText), action));
}

}  // namespace

ToolExecutionResult browser_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (!ctx.app) return tool_failure(tool_requires_thing("browser", "app handle"));
  auto action = string_arg(call.arguments, "action");
  if (!action) return tool_failure(tool_requires("browser", "action"));
  ToolExecutionResult out;
  if (ctx.event_sink) {
    // A turn's action runs in the page, so its URL sandbox, step limit and cost meter hold
    // for every run of the agent and the Agent Browser view alike, and each answer has one
    // shape whichever run asked.
    out = run_ui_tool(call, ctx);
  } else {
    // A direct call (no turn) drives the browser as given. Without `params` the whole
    // arguments object is the parameters, so a flat call works too.
    const json* params = tool_arg(call.arguments, "params");
    const json* config = tool_arg(call.arguments, "config");
    auto answer = browser::browser_execute_impl(*ctx.app, *action, params ? *params : call.arguments,
                                                config ? *config : json::object());
    if (!answer) return tool_failure(std::move(answer).error());
    out = tool_success(std::move(*answer));
  }
  if (out.result.is_object()) {
    auto base64 = out.result.find("base64");
    if (base64 != out.result.end() && base64->is_string()) {
      const std::string text = base64->get<std::string>();
      if (attach_screenshot(ctx, call.call_id, text, out.result)) out.result.erase("base64");
    }
  }
  return out;
}

ToolExecutionResult computer_use_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (!ctx.app) return tool_failure(tool_requires_thing("computer_use", "an app handle"));
  const std::string action = string_arg(call.arguments, "action").value_or("capture");
  return from_result(
      run_action(*ctx.app, action, call.arguments, string_arg(call.arguments, "target"), ctx, call.call_id));
}

}  // namespace torvanel::harness
