#include "modules/harness/tools/android_tool.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "modules/harness/tools/images.hpp"
#include "modules/harness/tools/path_gates.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::string_view, 10> kActions = {"devices", "screencap", "tap",     "swipe",     "text",
                                                       "key",     "launch",    "install", "start_avd", "stop"};

std::optional<std::string> text_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A non-negative JSON integer as its low 32 bits; anything else is the default.
std::uint32_t u32_arg(const json& args, std::string_view key, std::uint32_t fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value >= 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)) : fallback;
  }
  return fallback;
}

bool include_image(const json& args) {
  if (!args.is_object()) return true;
  auto it = args.find("include_image");
  return !(it != args.end() && it->is_boolean() && !it->get<bool>());
}

ToolExecutionResult from_status(Status status, json result) {
  if (!status) return tool_failure(std::move(status).error());
  return tool_success(std::move(result));
}

json property(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}

ToolExecutionResult screencap(const std::string& serial, const json& args, ToolCallContext& ctx,
                              std::string_view call_id, const android::AdbTimeouts& timeouts) {
  auto shot = android::adb_screencap(serial, timeouts);
  if (!shot) return tool_failure(std::move(shot).error());
  json result{{"serial", serial},
              {"width", shot->width},
              {"height", shot->height},
              {"bytes", shot->png.size()},
              {"mime", "image/png"},
              {"imageAttached", false},
              {"note", "Tap coordinates are in this pixel space."}};
  if (include_image(args)) {
    // Attached only once queued: a frame the normaliser cannot read is reported, not claimed.
    auto queued =
        queue_screenshot_base64(*ctx.harness.tool_images, call_id, base64_encode(std::string_view(shot->png)));
    if (queued) result["imageAttached"] = true;
    else result["imageError"] = std::move(queued).error();
  }
  return tool_success(std::move(result));
}

ToolExecutionResult install(const std::string& serial, const json& args, ToolCallContext& ctx,
                            const android::AdbTimeouts& timeouts, json result) {
  auto path = text_arg(args, "path");
  if (!path) return tool_failure("install requires `path`.");
  if (trim_whitespace(*path).starts_with("-")) return tool_failure(std::string(android::kApkDashRefused));
  // The APK is read off this machine: the same checks as any file the agent reads.
  auto readable = resolve_readable_tool_path(*path, ctx, context_registry(ctx));
  if (!readable) return tool_failure(std::move(readable).error());
  auto output = android::adb_install(serial, *readable, timeouts);
  if (!output) return tool_failure(std::move(output).error());
  result["output"] = std::move(*output);
  return tool_success(std::move(result));
}

}  // namespace

json android_tool_definition() {
  json properties{
      {"action", json{{"type", "string"}, {"enum", kActions}}},
      {"serial",
       property("string", "Device serial from `devices`, e.g. emulator-5554. Defaults to the only ready device.")},
      {"x", property("integer", "Device pixel x, for tap.")},
      {"y", property("integer", "Device pixel y, for tap.")},
      {"x2", property("integer", "End x, for swipe.")},
      {"y2", property("integer", "End y, for swipe.")},
      {"duration_ms", json{{"type", "integer"}, {"minimum", 1}, {"description", "Swipe duration, default 300."}}},
      {"text", property("string", "Text to enter.")},
      {"keycode", property("string", "Android keycode, e.g. KEYCODE_BACK or KEYCODE_HOME.")},
      {"target", property("string", "Component pkg/.Activity or bare package, for launch.")},
      {"path", property("string", "APK path on this machine, for install.")},
      {"avd", property("string", "AVD name from `devices`, for start_avd.")},
      {"include_image",
       property("boolean", "Attach the screenshot as an image you can see, for screencap. On by default.")},
  };
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", json::array({"action"})}};
}

ToolExecutionResult execute_android_tool(const json& arguments, ToolCallContext& ctx, std::string_view call_id,
                                         const android::AdbTimeouts& limits) {
  const std::string action = text_arg(arguments, "action").value_or("devices");
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end())
    return tool_failure(fmt::format(
        "android: unknown action `{}` (expected devices, screencap, tap, swipe, text, key, launch, install, "
        "start_avd or stop)",
        action));
  android::AdbTimeouts timeouts = limits;
  if (!timeouts.cancel) timeouts.cancel = ctx.cancel;

  const android::AndroidListing listing = android::android_list_devices(timeouts);
  if (action == "devices") return tool_success(android::listing_tool_json(listing));
  if (action == "start_avd") {
    auto avd = text_arg(arguments, "avd");
    if (!avd) return tool_failure("start_avd requires `avd`.");
    return from_status(
        android::start_emulator_avd(*avd, timeouts),
        json{{"started", *avd},
             {"note", "The emulator boots in tens of seconds; poll `devices` until its state is `device`."}});
  }

  auto picked = android::android_pick_serial(arguments, listing.devices);
  if (!picked) return tool_failure(std::move(picked).error());
  const std::string& serial = *picked;
  if (action == "screencap") return screencap(serial, arguments, ctx, call_id, timeouts);

  json result{{"action", action}, {"serial", serial}};
  if (action == "tap")
    return from_status(android::adb_tap(serial, u32_arg(arguments, "x", 0), u32_arg(arguments, "y", 0), timeouts),
                       std::move(result));
  if (action == "swipe")
    return from_status(
        android::adb_swipe(serial, u32_arg(arguments, "x", 0), u32_arg(arguments, "y", 0), u32_arg(arguments, "x2", 0),
                           u32_arg(arguments, "y2", 0), u32_arg(arguments, "duration_ms", 300), timeouts),
        std::move(result));
  if (action == "text") {
    auto text = text_arg(arguments, "text");
    if (!text) return tool_failure("text requires `text`.");
    return from_status(android::adb_input_text(serial, *text, timeouts), std::move(result));
  }
  if (action == "key") {
    auto keycode = text_arg(arguments, "keycode");
    if (!keycode) return tool_failure("key requires `keycode`, e.g. KEYCODE_BACK.");
    return from_status(android::adb_key_event(serial, *keycode, timeouts), std::move(result));
  }
  if (action == "launch") {
    auto target = text_arg(arguments, "target");
    if (!target) return tool_failure("launch requires `target`.");
    return from_status(android::adb_launch(serial, *target, timeouts), std::move(result));
  }
  if (action == "install") return install(serial, arguments, ctx, timeouts, std::move(result));
  return from_status(android::adb_emu_kill(serial, timeouts), std::move(result));  // "stop"
}

ToolExecutionResult run_android_tool(const ToolCall& call, ToolCallContext& ctx) {
  return execute_android_tool(call.arguments, ctx, call.call_id);
}

}  // namespace torvanel::harness
