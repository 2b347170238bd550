#include "modules/harness/tools/sidepane_tool.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "host/host.hpp"
#include "modules/browser/local_url.hpp"
#include "modules/harness/tools/arguments.hpp"

namespace torvanel::harness {

namespace {

// A member as trimmed text; missing, not a text, or blank is absent.
std::optional<std::string> trimmed_arg(const json& args, std::string_view name) {
  std::optional<std::string> value = string_arg(args, name);
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

json or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

ToolExecutionResult ide_sidepane_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (!ctx.app || !ctx.app->host) return tool_failure(tool_requires_thing("ide_sidepane", "an app handle"));
  const json& args = call.arguments;
  const std::optional<std::string> action = string_arg(args, "action");
  if (!action) return tool_failure(tool_requires("ide_sidepane", "action"));
  const std::optional<std::string> path = trimmed_arg(args, "path");
  const std::optional<std::string> url = trimmed_arg(args, "url");
  const std::optional<std::string> view = trimmed_arg(args, "view");
  std::optional<std::string> repo_root = trimmed_arg(args, "repoRoot");
  if (!repo_root) repo_root = ctx.workspace_root;

  if (*action == "open_browser" && url) {
    if (auto nothing_there = browser::probe_local_url(*url)) return tool_failure(std::move(*nothing_there));
  } else if (*action == "open_panel" && !view) {
    return tool_failure("ide_sidepane `open_panel` requires `view`.");
  } else if ((*action == "open_file" || *action == "open_diff") && !path) {
    return tool_failure(fmt::format("ide_sidepane `{}` requires `path`.", *action));
  }

  json request = {{"action", *action},
                  {"path", or_null(path)},
                  {"repoRoot", or_null(repo_root)},
                  {"url", or_null(url)},
                  {"view", or_null(view)}};
  // The headless and desktop hosts deliver every event they are handed: emission cannot fail.
  ctx.app->host->emit(kIdeSidepaneEvent, request);
  return tool_success(json{{"ok", true}, {"sidepane", std::move(request)}});
}

}  // namespace torvanel::harness
