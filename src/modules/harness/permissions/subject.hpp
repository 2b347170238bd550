#pragma once
// What a tool call is judged by: one name per tool (an alias is judged as its tool, an MCP
// call as "mcp__<server>__<tool>"), and the call's subject, the one argument that says what it
// acts on (a path, a command line, an SQL statement, a background handle, search queries).
// Rules, session approvals, the pre-check and the risk grade all see these two values, so a
// deny rule on `run_command` stops `bash_run` too.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::harness {

// The tool an alias runs ("read" -> "read_file", "bash_run" -> "run_command", ...); any other
// name as it is. Exact, case-sensitive.
std::string_view canonical_tool_name(std::string_view name);

// The name a call is judged by: canonical_tool_name, and `mcp_call` with string `server` and
// `tool` as "mcp__<server>__<tool>".
std::string judged_tool_name(std::string_view name, const json& args);

// "sql", else "query", else none (whatever its type).
std::optional<json> sql_query_arg(const json& args);

// The subject of a call to `name` (an alias as its tool); empty when the tool has none.
//   file tools: the first non-blank string of path, file_path, filePath, target (read_image
//               tries file_path first), the path the tool itself acts on;
//   apply_patch: the first present of path, file_path, filePath when it is a string;
//   shell tools: the first present of command, cmd when it is a string;
//   execute_sql: sql_query_arg when it is a string;
//   bash_kill: handle as decimal when it is a whole number >= 0;
//   web_search: the string items of `queries` joined with ", ".
std::string permission_subject(std::string_view name, const json& args);

}  // namespace torvanel::harness
