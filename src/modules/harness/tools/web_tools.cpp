/*
 * Hands each call's arguments unread to the web area and turns the Result that comes back into a
 * tool result; the search also gets the application, which the fetch has no use for.
 */
#include "modules/harness/tools/web_tools.hpp"

#include <utility>

#include "modules/web/fetch.hpp"
#include "modules/web/search.hpp"

namespace torvanel::harness {

namespace {

ToolExecutionResult from_result(Result<json> result) {
  if (!result) return tool_failure(std::move(result.error()));
  return tool_success(std::move(*result));
}

}  // namespace

ToolExecutionResult web_search_tool(const ToolCall& call, ToolCallContext& ctx) {
  return from_result(web::run_web_search(ctx.app, call.arguments));
}

ToolExecutionResult web_fetch_tool(const ToolCall& call, ToolCallContext&) {
  return from_result(web::run_web_fetch_tool(call.arguments));
}

}  // namespace torvanel::harness
