#pragma once
// The page's commands over the external-agent list: list, save, remove, switch on or off, and
// the answer to an agent's permission question.
#include <array>
#include <memory>

#include "host/command.hpp"

namespace torvanel::acp {

class AcpRegistry;
// The registry with its path set: every command over the agent list sets it first.
Result<std::shared_ptr<AcpRegistry>> agent_list(const host::Invocation& inv);

Result<ordered_json> acp_list_agents(const host::Invocation& inv);
Result<ordered_json> acp_save_agent(const host::Invocation& inv);
Result<json> acp_remove_agent(const host::Invocation& inv);
Result<ordered_json> acp_set_agent_enabled(const host::Invocation& inv);
Result<json> acp_resolve_permission(const host::Invocation& inv);

// The list commands read and write files: the blocking pool. Answering a permission question
// only hands a value to a waiting thread.
inline constexpr std::array<host::CommandRow, 5> kRegistryCommands{{
    {"acp_list_agents", host::Placement::Pool, host::answer<acp_list_agents>},
    {"acp_save_agent", host::Placement::Pool, host::answer<acp_save_agent>},
    {"acp_remove_agent", host::Placement::Pool, host::answer<acp_remove_agent>},
    {"acp_set_agent_enabled", host::Placement::Pool, host::answer<acp_set_agent_enabled>},
    {"acp_resolve_permission", host::Placement::Inline, host::answer<acp_resolve_permission>},
}};

}  // namespace torvanel::acp
