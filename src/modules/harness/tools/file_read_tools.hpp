#pragma once
// The agent's read-only file tools: read_file (revision and line ranges), read_image (the
// picture queued for the next model request), list_dir (one folder's entries in order, at
// most a limit of them, with a count of the rest), find_by_name (a glob over the
// gitignore-aware walk), and the skill tools list_skills and load_skill. They never write.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kReadFileLimit = 10 * 1024 * 1024;
inline constexpr std::size_t kBinaryProbeBytes = 8192;
inline constexpr std::size_t kReadImageLimit = 20 * 1024 * 1024;

ToolExecutionResult read_file_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult read_image_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult list_dir_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult find_by_name_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult list_skills_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult load_skill_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr ToolRoute kReadFileRoute = tool_route("read_file", &read_file_tool);
inline constexpr ToolRoute kListDirRoute = tool_route("list_dir", &list_dir_tool);
inline constexpr ToolRoute kFindByNameRoute = tool_route("find_by_name", &find_by_name_tool);
inline constexpr std::array kFileReadToolRoutes = {
    kReadFileRoute,
    alias_route("read", kReadFileRoute),
    tool_route("read_image", &read_image_tool),
    kListDirRoute,
    alias_route("list", kListDirRoute),
    alias_route("list_files", kListDirRoute),
    kFindByNameRoute,
    alias_route("glob", kFindByNameRoute),
    tool_route("list_skills", &list_skills_tool),
    tool_route("load_skill", &load_skill_tool),
};

}  // namespace torvanel::harness
