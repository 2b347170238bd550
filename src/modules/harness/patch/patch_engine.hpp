#pragma once
// The agent's apply_patch tool: one patch text adds, deletes, updates and renames several
// files. Every operation is checked and every new content computed in memory first (a later
// operation sees an earlier one's result); only when the whole plan holds are the files
// changed, in the patch's order, through the file tools' write pipeline: the new contents are
// staged beside their files and flushed together, then renamed into place one by one, and each
// changed folder is flushed once. Each single file is replaced atomically (a crash leaves it
// old or new); the patch as a whole is not: a failure while applying keeps what was already
// applied and attempts nothing more.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult apply_patch_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kPatchToolRoutes = {lane_locked_route("apply_patch", &apply_patch_tool)};

}  // namespace torvanel::harness
