#pragma once
// Where a tool may act: the gates every built-in tool that names a file or a working folder
// passes before it touches the file system or starts a process. They decide only where; what
// may be touched by name (secrets, protected folders, dangerous commands) is the path policy's
// and the command check's. Each gate answers its value or a refusal sentence that the tool
// hands to the model unchanged; nothing is thrown or logged.
//
// Paths are POSIX: absolute means a leading "/", and a backslash is part of a name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

enum class SandboxAccess : std::uint8_t { Read, Write };

inline constexpr std::string_view kReadOnlyWriteRefusal =
    "Refused by read-only sandbox policy: switch mode to workspace-write or ask approval to modify files.";
inline constexpr std::string_view kSandboxNeedsRoot =
    "Refused by sandbox policy: an active workspace root is required.";
inline constexpr std::string_view kOutsideRegistry = "Refused: target is outside authorized workspace registry.";
inline constexpr std::string_view kReadOnlyShellRefusal =
    "Refused by read-only sandbox policy: shell execution is disabled in read-only mode.";
inline constexpr std::string_view kShellNeedsRoot = "Refused: shell execution requires an active workspace root.";

// The workspace registry the context's application holds; null without one.
workspace::WorkspaceRegistry* context_registry(const ToolCallContext& ctx);

// A tool's path argument as a path: trimmed; an absolute path as it is; a relative one joined
// to the root (untrimmed, as given) when the root is not blank. "path is required" for a blank
// argument, "relative path `<p>` requires an active workspace root" without a root. Nothing is
// normalised and nothing is looked up.
Result<std::filesystem::path> resolve_tool_path_arg(std::string_view path, const std::optional<std::string>& root);

// Whether the context's sandbox mode lets a tool read or write `target`: read-only allows
// reads, danger-full-access allows everything; otherwise the resolved target must lie inside
// the resolved workspace root or one of the allowed roots, and (with a registry) inside the
// registry's roots.
Status enforce_sandbox_path(const std::filesystem::path& target, const ToolCallContext& ctx, SandboxAccess access);

// The folder a shell tool runs in, from its `cwd` argument (a text; anything else is ignored)
// and the context: none means the tool's default. Read-only refuses every shell; workspace-write
// joins a relative folder to the root and needs write access to it, answering the joined path
// in slash form; danger-full-access takes the folder as given, a relative one joined to the
// root, else the root.
Result<std::optional<std::string>> resolve_shell_cwd(const json& args, const ToolCallContext& ctx);

// The path a read tool (list_dir, find_by_name, grep_search, checkpoint) works on: the argument
// resolved against the workspace root, through the read gate of the path policy, then the
// sandbox's read check. Every refusal carries its text.
Result<std::string> resolve_readable_tool_path(std::string_view path, const ToolCallContext& ctx,
                                               workspace::WorkspaceRegistry* registry);
// The folder a search tool (find_by_name, grep_search) walks: its `path` or `root` argument
// ("." when neither holds a non-blank text), resolved as above with the context's registry.
Result<std::string> resolve_search_root_arg(const json& args, const ToolCallContext& ctx);

}  // namespace torvanel::harness
