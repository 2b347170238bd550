#pragma once
// The nine tools the page runs (ask_user, lsp, gui_control, execute_sql, call_connector,
// blackboard_read, blackboard_write, search_visual_assets, mcp_add_server; a turn's `browser`
// goes the same way). The back end only forwards the call, on the turn's stream when the
// call has the turn's event sink and its reader answers these tools, and as the application
// event "harness:ui-tool-request" otherwise, and waits for the answer that
// harness_resolve_ui_waiter delivers through the harness's waiter registry. Request ids
// "uitool-<n>" come from the one waiter counter the approvals share.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "core/async.hpp"
#include "core/json.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kUiToolRequestEvent = "harness:ui-tool-request";
inline constexpr std::string_view kUiToolNoBridgeText = "UI tool `{}` requires an active GUI session bridge.";
inline constexpr std::string_view kUiToolTimedOutText = "UI tool `{}` timed out or was cancelled.";

// 600 s for the tools that wait on a person: ask_user, and mcp_add_server, which starts its
// server only once the user approves the command; 60 s for the others.
std::chrono::seconds ui_tool_time_limit(std::string_view name);

// The page's answer as the call's result: an object answers `success` false only for
// "success": false, its "result" when it has that key (null too) else the whole object, and
// its "error" when that is a text; any other value is a successful result as it is.
ToolExecutionResult ui_tool_answer_result(json answer);

// What the wait is made of; tests replace it to stand in for the clock.
struct UiToolSeams {
  std::function<std::optional<json>(UiWaiter& waiter, std::chrono::milliseconds limit, const CancelToken& cancel)>
      wait = [](UiWaiter& waiter, std::chrono::milliseconds limit, const CancelToken& cancel) {
        return waiter.wait(limit, &cancel);
      };
};

// One forwarded call. A call that times out or is cancelled takes its waiter out of the
// registry, so a late answer is reported as not delivered.
ToolExecutionResult run_ui_tool(const ToolCall& call, ToolCallContext& ctx, const UiToolSeams& seams = {});
ToolExecutionResult forward_ui_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kUiToolRoutes = {
    tool_route("ask_user", &forward_ui_tool),         tool_route("lsp", &forward_ui_tool),
    tool_route("gui_control", &forward_ui_tool),      tool_route("execute_sql", &forward_ui_tool),
    tool_route("call_connector", &forward_ui_tool),   tool_route("blackboard_read", &forward_ui_tool),
    tool_route("blackboard_write", &forward_ui_tool), tool_route("search_visual_assets", &forward_ui_tool),
    tool_route("mcp_add_server", &forward_ui_tool),
};

}  // namespace torvanel::harness
