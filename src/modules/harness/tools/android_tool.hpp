#pragma once
// The agent's `android` tool: one tool whose `action` lists devices, boots and stops
// emulators, looks at the screen and acts on it, over the device operations of the android
// module. A screenshot is also queued for the model as an image. Results and the schema are
// free-form JSON, keys sorted.
#include <array>
#include <string_view>

#include "core/json.hpp"
#include "modules/android/device.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/tool_result.hpp"

namespace torvanel::harness {

// The input schema of the catalogue entry.
json android_tool_definition();

// Runs one call: its arguments, the call's context (the session's image queue, the read-path
// checks and sandbox of an install path, the turn's cancel) and the call id its image is
// queued under.
ToolExecutionResult execute_android_tool(const json& arguments, ToolCallContext& ctx, std::string_view call_id,
                                         const android::AdbTimeouts& timeouts = {});

ToolExecutionResult run_android_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kAndroidToolRoutes = {tool_route("android", &run_android_tool)};

}  // namespace torvanel::harness
