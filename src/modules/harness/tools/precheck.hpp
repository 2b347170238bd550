#pragma once
// The first look at a tool call, before any saved rule or approval: which path or command
// policy applies to which argument. The verdict tells the gate whether the call is refused
// outright, and the permission decision whether it only reads (passive) or may change
// something (mutating).
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::harness {

enum class PrecheckVerdict { Passive, Mutating, Blocked };

struct PrecheckResult {
  PrecheckVerdict verdict = PrecheckVerdict::Mutating;
  std::optional<std::string> refusal;  // the policy's text, for a blocked call
};

// The 42 names let through as passive without any check (exact, case-sensitive).
bool precheck_exempt_tool(std::string_view name);

// An alias is judged as its tool (`read` of .env is refused like `read_file`, `create_file`
// like `write_file`). Read tools: the subject against the read policy; write tools and
// `apply_patch` (every path and Move-to destination of a patch that parses): the write
// policy; shell tools and every `commands[].command` of `verify_project`: the command check.
// `browser` with action "upload": every `filePaths` text (of `params`, or of the arguments
// when there is no `params`) against the read policy and, when `registry` is given and the
// file exists, the check that it may be handed to a page, as the upload itself refuses it.
// Anything unnamed is mutating.
PrecheckResult security_precheck_tool_call(std::string_view name, const json& args,
                                           const workspace::WorkspaceRegistry* registry = nullptr);

}  // namespace torvanel::harness
