/*
 * Decides whether a tool counts as read-only by searching a fixed list of names for an exact
 * match.
 */
#include "modules/harness/llm/read_only_tools.hpp"

#include <algorithm>
#include <array>

namespace torvanel::harness {

namespace {

// The names are sorted by length, but the linear search does not depend on any order. The array
// size must change with the list: too small does not compile, while too large fills the remaining
// slots with empty names, and an empty tool name would then be reported as read-only.
constexpr std::array<std::string_view, 32> kReadOnlyTools = {"glob",
                                                             "list_dir",
                                                             "torvgrep",
                                                             "repo_map",
                                                             "mcp_list",
                                                             "job_list",
                                                             "read_file",
                                                             "web_fetch",
                                                             "todo_read",
                                                             "bash_list",
                                                             "bash_logs",
                                                             "read_image",
                                                             "repo_index",
                                                             "read_spill",
                                                             "load_skill",
                                                             "web_search",
                                                             "job_status",
                                                             "wait_agent",
                                                             "grep_search",
                                                             "list_skills",
                                                             "list_agents",
                                                             "find_by_name",
                                                             "memory_search",
                                                             "schedule_list",
                                                             "team_task_get",
                                                             "mcp_get_prompt",
                                                             "team_task_list",
                                                             "mcp_list_prompts",
                                                             "mcp_read_resource",
                                                             "mcp_server_status",
                                                             "mcp_list_resources",
                                                             "list_subagent_models"};

}  // namespace

// A name that is not listed gives false, and so does a listed one in other case, such as
// "Read_File". A new tool is therefore treated as having side effects until it is added here.
// Since the turn loop runs neighbouring read-only calls at the same time, a tool belongs on the
// list only if it also tolerates running beside the others.
bool is_read_only_tool(std::string_view name) {
  return std::find(kReadOnlyTools.begin(), kReadOnlyTools.end(), name) != kReadOnlyTools.end();
}

}  // namespace torvanel::harness
