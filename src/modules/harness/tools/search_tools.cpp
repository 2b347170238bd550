/*
 * Runs the agent's text search and its two repository views. The text search resolves its folder
 * through the path gates and scans it, while repo_index and repo_map work on the workspace root
 * and share one cached index. Each handler checks what it needs before the costly step and passes
 * an error from that step on as the tool's failure. Limits and options the call leaves out are
 * either given a default here or left unset for the function that uses them.
 */
#include "modules/harness/tools/search_tools.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/repo_map/repo_map.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/walk/glob_set.hpp"

namespace torvanel::harness {

namespace {

// Exactly "regex" or "literal" pick their mode; any other value (also "Regex") searches
// automatically.
GrepQueryMode grep_mode_arg(const json& args) {
  const std::optional<std::string> mode = string_arg(args, "mode");
  if (mode == "regex") return GrepQueryMode::Regex;
  if (mode == "literal") return GrepQueryMode::Literal;
  return GrepQueryMode::Auto;
}

// The workspace root the repository tools work on, when the call has one that is not blank.
std::optional<std::string> repo_root(const ToolCallContext& ctx) {
  // The root is trimmed only for the blank test and returned as given.
  if (!ctx.workspace_root || trim_whitespace(*ctx.workspace_root).empty()) return std::nullopt;
  return *ctx.workspace_root;
}

std::string needs_workspace(std::string_view tool) { return std::string(tool) + " requires an active workspace."; }

}  // namespace

// A text goes through the glob list splitter, while array items are taken whole: ["*.cpp", 3]
// gives just "*.cpp". No value, or one of another type, gives an empty list.
std::vector<std::string> grep_include_globs(const json* include) {
  if (!include) return {};
  if (include->is_string()) return walk::split_glob_list(include->get_ref<const std::string&>());
  std::vector<std::string> globs;
  if (include->is_array())
    for (const json& item : *include)
      if (item.is_string()) globs.push_back(item.get<std::string>());
  return globs;
}

ToolExecutionResult grep_search_tool(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  // `pattern` is accepted as a second name for `query`. The test comes before the folder is
  // resolved, so a call lacking both reports the missing query first.
  auto query = arg_text(tool_arg(args, "query", "pattern"));
  if (!query) return tool_failure(tool_requires("grep_search", "query"));
  // The folder has passed the read gate and the sandbox by the time it is returned, so the search
  // must use this value and not the raw argument.
  auto root = resolve_search_root_arg(args, ctx);
  if (!root) return tool_failure(std::move(root).error());
  // Case is ignored unless the call asks otherwise.
  const bool case_sensitive = bool_arg(args, "case_sensitive", "caseSensitive").value_or(false);
  const std::vector<std::string> globs = grep_include_globs(tool_arg(args, "include"));
  const std::uint64_t limit = uint_arg(args, "max_results", "maxResults").value_or(kGrepToolDefaultResults);
  auto found = run_workspace_grep(*root, *query, grep_mode_arg(args), case_sensitive, globs, limit);
  if (!found) return tool_failure(std::move(found).error());
  // The tool answers keys in byte order, as every tool result does.
  return tool_success(json(to_json(*found)));
}

ToolExecutionResult repo_index_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto root = repo_root(ctx);
  if (!root) return tool_failure(needs_workspace("repo_index"));
  const json& args = call.arguments;
  RepoIndexQuery query;
  // Only the operation gets a default; the other fields stay unset when absent, which lets
  // query_repo_index tell a missing value from a given one.
  query.operation = string_arg(args, "operation").value_or("summary");
  query.query = string_arg(args, "query");
  query.path = string_arg(args, "path");
  query.limit = uint_arg(args, "limit");
  // Started before the index is fetched, so the recorded time covers a build, when one is needed,
  // as well as the query.
  const auto started = std::chrono::steady_clock::now();
  auto index = get_or_build_repo_index(*ctx.harness.repo_index_cache, *root);
  if (!index) return tool_failure(std::move(index).error());
  json answer = query_repo_index(*index, query);
  // Recorded before the answer is moved into the result, because the count is read from it. A call
  // that fails to get an index returns earlier and records nothing.
  record_index_telemetry(*ctx.harness.telemetry, query.operation, tool_elapsed_ms(started), index->truncated,
                         index->timed_out, index_result_count(answer));
  return tool_success(std::move(answer));
}

ToolExecutionResult repo_map_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto root = repo_root(ctx);
  if (!root) return tool_failure(needs_workspace("repo_map"));
  // Uses the same cache and root as repo_index, so an index obtained by one tool can serve the
  // other.
  auto index = get_or_build_repo_index(*ctx.harness.repo_index_cache, *root);
  if (!index) return tool_failure(std::move(index).error());
  const json& args = call.arguments;
  RepoMapOptions options;
  // Absent limits stay unset and are left to the renderer.
  options.max_files = uint_arg(args, "max_files", "maxFiles");
  options.max_chars = uint_arg(args, "max_chars");  // no camel-case name for the budget
  options.query = string_arg(args, "query");
  return tool_success(json(render_repo_map(*index, options)));
}

}  // namespace torvanel::harness
