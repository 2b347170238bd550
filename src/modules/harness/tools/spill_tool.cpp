#include "modules/harness/tools/spill_tool.hpp"

#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/spills.hpp"

namespace torvanel::harness {

ToolExecutionResult read_spill_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto spill_id = string_arg(call.arguments, "spillId", "spill_id");
  if (!spill_id) return tool_failure(tool_requires("read_spill", "spillId"));
  const std::uint64_t offset = uint_arg(call.arguments, "offsetChars", "offset_chars").value_or(0);
  const std::uint64_t limit = uint_arg(call.arguments, "limitChars", "limit_chars").value_or(kSpillDefaultWindowChars);
  auto window = read_spill_window(*ctx.harness.spills, ctx.session_id, *spill_id, offset, limit);
  if (!window) return tool_failure(std::move(window).error());
  return tool_success(std::move(*window));
}

}  // namespace torvanel::harness
