/*
 * Decides which paths and working folders a tool call may use. A path argument is first joined to
 * the workspace root as plain text, then the sandbox gate resolves it and tests that it is
 * contained. The shell and read gates are built on these two steps, and the search gate on the
 * read gate. A failed step returns its error at once, so later steps see only values that passed
 * the earlier ones.
 */
#include "modules/harness/tools/path_gates.hpp"

#include <fmt/format.h>

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// The root when it has something other than white space, trimmed.
std::optional<std::string_view> usable_root(const std::optional<std::string>& root) {
  // The view points into the caller's string, so `root` must outlive the result.
  if (!root) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*root);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string_view access_word(SandboxAccess access) { return access == SandboxAccess::Read ? "read" : "write"; }

}  // namespace

workspace::WorkspaceRegistry* context_registry(const ToolCallContext& ctx) {
  // The pointer does not own the registry; it is valid only while the application's states hold
  // it.
  return ctx.app ? ctx.app->states.find<workspace::WorkspaceRegistry>().get() : nullptr;
}

Result<fs::path> resolve_tool_path_arg(std::string_view path, const std::optional<std::string>& root) {
  const std::string_view trimmed = trim_whitespace(path);
  if (trimmed.empty()) return fail("path is required");
  // The test follows the trimming, so " /etc/hosts" counts as absolute. A leading "~" gets no
  // special treatment and is joined like a relative path.
  if (trimmed.starts_with('/')) return fs::path(std::string(trimmed));
  if (!usable_root(root)) return fail(fmt::format("relative path `{}` requires an active workspace root", trimmed));
  // "../x" under "/work" becomes "/work/../x"; the join does not contain anything, that is left to
  // enforce_sandbox_path.
  return fs::path(*root) / std::string(trimmed);
}

Status enforce_sandbox_path(const fs::path& target, const ToolCallContext& ctx, SandboxAccess access) {
  // Only writes stop here. A read in read-only mode goes on to the same containment tests as in
  // workspace-write mode.
  if (ctx.sandbox_mode == SandboxMode::ReadOnly && access == SandboxAccess::Write)
    return fail(std::string(kReadOnlyWriteRefusal));
  if (ctx.sandbox_mode == SandboxMode::DangerFullAccess) return ok();
  const auto root = usable_root(ctx.workspace_root);
  if (!root) return fail(std::string(kSandboxNeedsRoot));
  workspace::WorkspaceRegistry* registry = context_registry(ctx);

  // Root and target go through the same resolver, so the containment test compares paths of the
  // same form.
  const fs::path resolved_root = TRY(resolve_in_workspace_registry(std::string(*root), registry));
  const fs::path resolved = TRY(resolve_in_workspace_registry(target, registry));
  bool contained = path_within_root(resolved, resolved_root);
  // Stops at the first allowed root that holds the target. With allowed roots "" and "/data" and
  // the target "/data/x", the blank entry is skipped and the second one accepts.
  for (std::size_t i = 0; !contained && i < ctx.allowed_roots.size(); ++i) {
    const std::string_view allowed = trim_whitespace(ctx.allowed_roots[i]);
    if (allowed.empty()) continue;
    auto resolved_allowed = resolve_in_workspace_registry(std::string(allowed), registry);
    // An allowed root that cannot be resolved just does not match; it does not refuse the call.
    contained = resolved_allowed && path_within_root(resolved, *resolved_allowed);
  }
  if (!contained)
    return fail(fmt::format("Refused: {} target `{}` escapes active workspace `{}`.", access_word(access),
                            path_to_slash_string(resolved), path_to_slash_string(resolved_root)));
  // This also applies to a target accepted through an allowed root: with a registry, both tests
  // must pass.
  if (registry && !workspace::registry_contains_path(*registry, resolved)) return fail(std::string(kOutsideRegistry));
  return ok();
}

Result<std::optional<std::string>> resolve_shell_cwd(const json& args, const ToolCallContext& ctx) {
  if (ctx.sandbox_mode == SandboxMode::ReadOnly) return fail(std::string(kReadOnlyShellRefusal));
  std::optional<std::string> requested;
  if (auto cwd = string_arg(args, "cwd")) {
    const std::string_view trimmed = trim_whitespace(*cwd);
    // A blank `cwd` counts as none given.
    if (!trimmed.empty()) requested = std::string(trimmed);
  }
  std::optional<std::string> root;
  if (auto usable = usable_root(ctx.workspace_root)) root = std::string(*usable);

  if (ctx.sandbox_mode == SandboxMode::DangerFullAccess) {
    // Nothing is tested in this mode, but a relative folder still means one below the root:
    // left as it is, it would be taken relative to this program's own working folder.
    if (requested) return path_to_slash_string(TRY(resolve_tool_path_arg(*requested, root)));
    // The context's root goes back as it is, untrimmed and possibly absent, not the trimmed copy
    // in `root`.
    return ctx.workspace_root;
  }

  if (!root) return fail(std::string(kShellNeedsRoot));
  fs::path folder = *root;
  if (requested) folder = TRY(resolve_tool_path_arg(*requested, root));
  // Write access is asked even for the default folder, since a command may change files where it
  // runs. The joined path is returned, not the resolved one.
  TRY_STATUS(enforce_sandbox_path(folder, ctx, SandboxAccess::Write));
  return path_to_slash_string(folder);
}

Result<std::string> resolve_readable_tool_path(std::string_view path, const ToolCallContext& ctx,
                                               workspace::WorkspaceRegistry* registry) {
  const fs::path joined = TRY(resolve_tool_path_arg(path, ctx.workspace_root));
  auto readable = check_readable_in_workspace(path_to_slash_string(joined), registry);
  // The read gate may refuse without a text; the substitute keeps the refusal from being empty.
  if (!readable) return fail(readable.error().empty() ? std::string("Refused read.") : std::move(readable).error());
  // The sandbox judges the path the read gate answered, not the joined one, and that same path is
  // what the tool receives.
  TRY_STATUS(enforce_sandbox_path(*readable, ctx, SandboxAccess::Read));
  return std::move(*readable);
}

Result<std::string> resolve_search_root_arg(const json& args, const ToolCallContext& ctx) {
  // "." is relative, so a search without a path covers the workspace root and fails when there is
  // none.
  const std::string root = first_nonblank_string_arg(args, {"path", "root"}).value_or(".");
  return resolve_readable_tool_path(root, ctx, context_registry(ctx));
}

}  // namespace torvanel::harness
