#include "modules/harness/tools/ui_tools.hpp"

#include <fmt/format.h>

#include "host/host.hpp"

namespace torvanel::harness {

std::chrono::seconds ui_tool_time_limit(std::string_view name) {
  const bool waits_on_a_person = name == "ask_user" || name == "mcp_add_server";
  return waits_on_a_person ? std::chrono::seconds(600) : std::chrono::seconds(60);
}

ToolExecutionResult ui_tool_answer_result(json answer) {
  if (!answer.is_object()) return tool_success(std::move(answer));
  ToolExecutionResult out;
  auto success = answer.find("success");
  out.success = !(success != answer.end() && success->is_boolean() && !success->get<bool>());
  auto error = answer.find("error");
  if (error != answer.end() && error->is_string()) out.error = error->get<std::string>();
  auto result = answer.find("result");
  out.result = result != answer.end() ? std::move(*result) : std::move(answer);
  return out;
}

ToolExecutionResult run_ui_tool(const ToolCall& call, ToolCallContext& ctx, const UiToolSeams& seams) {
  const auto started = std::chrono::steady_clock::now();
  UiWaiters& waiters = *ctx.harness.ui_waiters;
  auto [request_id, waiter] = register_ui_waiter(waiters, *ctx.harness.ui_waiter_ids, "uitool", ctx.session_id);

  json request = {
      {"type", "ui-tool-request"},   {"requestId", request_id},
      {"callId", call.call_id},      {"toolName", call.name},
      {"sessionId", ctx.session_id}, {"workspaceRoot", ctx.workspace_root ? json(*ctx.workspace_root) : json(nullptr)},
      {"input", call.arguments},
  };
  if (ctx.event_sink && ctx.sink_answers_ui_tools) {
    ctx.event_sink(request);
  } else if (ctx.app && ctx.app->host) {
    ctx.app->host->emit(kUiToolRequestEvent, request);
  } else {
    remove_ui_waiter(waiters, request_id);
    return tool_failure(fmt::format(fmt::runtime(kUiToolNoBridgeText), call.name));
  }

  std::optional<json> answer = seams.wait(waiter, ui_tool_time_limit(call.name), ctx.cancel);
  if (!answer) {
    // Out of the registry first, then one last look: an answer that was delivered in
    // between was reported as delivered, so it is the call's answer.
    remove_ui_waiter(waiters, request_id);
    answer = waiter.wait(std::chrono::milliseconds(0));
    if (!answer) return tool_failure(fmt::format(fmt::runtime(kUiToolTimedOutText), call.name));
  }
  ToolExecutionResult out = ui_tool_answer_result(std::move(*answer));
  out.duration_ms = tool_elapsed_ms(started);
  return out;
}

ToolExecutionResult forward_ui_tool(const ToolCall& call, ToolCallContext& ctx) { return run_ui_tool(call, ctx); }

}  // namespace torvanel::harness
