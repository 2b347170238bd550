#pragma once
// The agent's `browser` and `computer_use` (alias `cu`) tools. Inside a turn `browser` is
// run by the page (as the interface tools are), which holds the browser's policy, meter and
// answer shape; a direct call goes to the browser module's one-action entry. `computer_use`
// is glue over the computer-use module's six operations. A screenshot never reaches the model as
// Base64 text in the result: it is fitted, made a PNG and queued under the call id as an
// image, and the result says "imageAttached" (or "imageError" with the decoder's text).
//
// Both run on the calling thread, which is the blocking pool's: the computer-use operations
// run their worker in place and must not be posted to the pool again.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult browser_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult computer_use_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr ToolRoute kComputerUseRoute = tool_route("computer_use", &computer_use_tool);
inline constexpr std::array kDesktopToolRoutes = {
    tool_route("browser", &browser_tool),
    kComputerUseRoute,
    alias_route("cu", kComputerUseRoute),
};

}  // namespace torvanel::harness
