#include "modules/harness/tools/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/artifacts/artifact_tool.hpp"
#include "modules/harness/jobs/job_tools.hpp"
#include "modules/harness/lanes/lanes.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "modules/harness/patch/patch_engine.hpp"
#include "modules/harness/tools/android_tool.hpp"
#include "modules/harness/tools/checkpoint_tools.hpp"
#include "modules/harness/tools/desktop_tools.hpp"
#include "modules/harness/tools/file_read_tools.hpp"
#include "modules/harness/tools/file_write_tools.hpp"
#include "modules/harness/tools/mcp_tools.hpp"
#include "modules/harness/tools/memory_tools.hpp"
#include "modules/harness/tools/search_tools.hpp"
#include "modules/harness/tools/shell_tools.hpp"
#include "modules/harness/tools/sidepane_tool.hpp"
#include "modules/harness/tools/spill_tool.hpp"
#include "modules/harness/tools/todo_tools.hpp"
#include "modules/harness/tools/ui_tools.hpp"
#include "modules/harness/tools/web_tools.hpp"
#include "modules/harness/verify/entry_points.hpp"

namespace torvanel::harness {

namespace {

// Every tool the dispatcher runs, one row per name; each tool's owner adds its rows here.
constexpr auto kBuiltinRoutes = concat_tool_routes(
    kUiToolRoutes, kArtifactToolRoutes, kSpillToolRoutes, kShellToolRoutes, kJobToolRoutes, kCheckpointToolRoutes,
    kFileReadToolRoutes, kFileWriteToolRoutes, kPatchToolRoutes, kSearchToolRoutes, kMemoryToolRoutes, kMcpToolRoutes,
    kWebToolRoutes, kTodoToolRoutes, kSidepaneToolRoutes, kVerifyToolRoutes, kAndroidToolRoutes, kDesktopToolRoutes);
static_assert(tool_routes_well_formed(kBuiltinRoutes), "a tool name is routed twice or has no handler");

constexpr std::string_view kMcpPrefix = "mcp__";

template <class Fn>
ToolExecutionResult run_guarded(Fn&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return tool_failure(e.what());
  } catch (...) {
    return tool_failure("the tool failed with an unknown error");
  }
}

// Holds the repository's lane lock for a workspace write, when the root lies in one. The
// lock's waits end when the turn is cancelled.
std::optional<LaneLockGuard> take_lane_lock(const ToolCallContext& ctx) {
  if (!ctx.workspace_root || trim_whitespace(*ctx.workspace_root).empty()) return std::nullopt;
  LaneLockSeams seams;
  const CancelToken cancel = ctx.cancel;
  seams.sleep = [cancel](std::chrono::milliseconds d) { cancel.wait_for(d); };
  seams.given_up = [cancel] { return cancel.is_cancelled(); };
  return acquire_lane_lock(*ctx.workspace_root, seams);
}

}  // namespace

std::uint64_t tool_elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  if (d < std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const ToolTable& builtin_tool_table() {
  static const ToolTable table{kBuiltinRoutes, &mcp_server_tool_call};
  return table;
}

const ToolRoute* find_tool_route(const ToolTable& table, std::string_view name) {
  for (const ToolRoute& route : table.routes)
    if (route.name == name) return &route;
  return nullptr;
}

std::optional<McpToolName> split_mcp_tool_name(std::string_view name) {
  if (!name.starts_with(kMcpPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kMcpPrefix.size());
  auto at = rest.find("__");
  if (at == std::string_view::npos) return std::nullopt;
  return McpToolName{rest.substr(0, at), rest.substr(at + 2)};
}

bool is_dispatched_tool(std::string_view name) {
  const ToolTable& table = builtin_tool_table();
  if (table.mcp && split_mcp_tool_name(name)) return true;
  return find_tool_route(table, name) != nullptr;
}

ToolExecutionResult dispatch_tool(std::string_view call_id, std::string_view name, const json& arguments,
                                  ToolCallContext& ctx, std::chrono::steady_clock::time_point started) {
  return dispatch_tool(builtin_tool_table(), call_id, name, arguments, ctx, started);
}

ToolExecutionResult dispatch_tool(const ToolTable& table, std::string_view call_id, std::string_view name,
                                  const json& arguments, ToolCallContext& ctx,
                                  std::chrono::steady_clock::time_point started) {
  const ToolCall call{call_id, name, arguments, started};
  if (table.mcp) {
    if (auto mcp = split_mcp_tool_name(name))
      return run_guarded([&] { return table.mcp(mcp->server, mcp->tool, call, ctx); });
  }
  const ToolRoute* route = find_tool_route(table, name);
  if (!route) {
    ToolExecutionResult unknown = tool_failure(fmt::format(fmt::runtime(kUnknownToolText), name));
    unknown.duration_ms = tool_elapsed_ms(started);
    return unknown;
  }
  // The lock comes before the tool reads anything: even a call that then fails for a
  // missing argument waits its turn. Without a lock (no repository, or the wait gave up)
  // the write runs unlocked; a cancelled wait runs nothing.
  if (!route->lane_lock) return run_guarded([&] { return route->handler(call, ctx); });
  std::optional<LaneLockGuard> lock = take_lane_lock(ctx);
  if (!lock && ctx.cancel.is_cancelled()) return tool_failure(std::string(kTurnCancelledText));
  return run_guarded([&] { return route->handler(call, ctx); });
}

}  // namespace torvanel::harness
