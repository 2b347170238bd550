#pragma once
// The front end's access to the agent's context: the project instructions, the workspace
// snapshot and prompt matches as the system prompt gets them, dropping the context caches,
// and the project brief (built, written once, or made from a "build me ..." prompt).
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

Result<ordered_json> harness_load_instructions(const host::Invocation& inv);
Result<json> harness_invalidate_context(const host::Invocation& inv);
Result<json> harness_read_workspace_snapshot(const host::Invocation& inv);
Result<json> harness_build_prompt_matches(const host::Invocation& inv);
Result<json> harness_build_project_brief(const host::Invocation& inv);
Result<ordered_json> harness_write_project_brief(const host::Invocation& inv);
Result<ordered_json> harness_maybe_create_project_brief(const host::Invocation& inv);

// Everything but the cache drop reads files: the pool.
inline constexpr std::array<host::CommandRow, 7> kContextCommands{{
    {"harness_build_project_brief", host::Placement::Pool, host::answer<harness_build_project_brief>},
    {"harness_build_prompt_matches", host::Placement::Pool, host::answer<harness_build_prompt_matches>},
    {"harness_invalidate_context", host::Placement::Inline, host::answer<harness_invalidate_context>},
    {"harness_load_instructions", host::Placement::Pool, host::answer<harness_load_instructions>},
    {"harness_maybe_create_project_brief", host::Placement::Pool, host::answer<harness_maybe_create_project_brief>},
    {"harness_read_workspace_snapshot", host::Placement::Pool, host::answer<harness_read_workspace_snapshot>},
    {"harness_write_project_brief", host::Placement::Pool, host::answer<harness_write_project_brief>},
}};

}  // namespace torvanel::harness
