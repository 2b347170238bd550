#pragma once
// The page's commands over the public agent catalogue: the listing with how each agent would
// run here, removing an agent installed from it, and finding agents already on the machine.
#include <array>

#include "host/command.hpp"

namespace torvanel::acp {

Result<ordered_json> acp_catalog_list(const host::Invocation& inv);
Result<json> acp_catalog_remove(const host::Invocation& inv);
Result<ordered_json> acp_detect_agents(const host::Invocation& inv);
Result<ordered_json> acp_add_detected_agent(const host::Invocation& inv);
// In modules/acp/install: downloads and installers run on the pool too.
Result<ordered_json> acp_catalog_add(const host::Invocation& inv);

// Network fetches, file work and version probes: the blocking pool.
inline constexpr std::array<host::CommandRow, 5> kCatalogCommands{{
    {"acp_catalog_list", host::Placement::Pool, host::answer<acp_catalog_list>},
    {"acp_catalog_remove", host::Placement::Pool, host::answer<acp_catalog_remove>},
    {"acp_detect_agents", host::Placement::Pool, host::answer<acp_detect_agents>},
    {"acp_add_detected_agent", host::Placement::Pool, host::answer<acp_add_detected_agent>},
    {"acp_catalog_add", host::Placement::Pool, host::answer<acp_catalog_add>},
}};

}  // namespace torvanel::acp
