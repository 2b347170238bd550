#pragma once
// The chat view's commands over an external agent: run one prompt turn (its events on
// `onEvent`), cancel the running turn, change one of the agent's configuration options. One
// connection per chat session and agent, kept in the registry and reused while it lives.
#include <array>
#include <string>

#include "host/command.hpp"
#include "modules/acp/registry/agent_entry.hpp"

namespace torvanel::acp {

// "<chat session id>::<agent id>", both unchanged.
std::string acp_client_key(std::string_view session_id, std::string_view agent_id);

// session/new's `_meta` for the built-in agent: modelId, provider and localSettings as given
// (an API key never travels: the built-in agent reads keys as a native turn does); none when
// the agent is another one or none of the three is given.
std::optional<json> builtin_session_meta(const AcpTurnRequest& request);

void acp_start_turn(host::Invocation&& inv);
Result<json> acp_cancel_turn(const host::Invocation& inv);
Result<json> acp_set_config_option(const host::Invocation& inv);

// Each may start an agent, write to it or wait for its answer: the blocking pool. A turn
// holds its worker until the prompt's answer, as the cancel and the configuration change
// run beside it on workers of their own.
inline constexpr std::array<host::CommandRow, 3> kTurnCommands{{
    {"acp_start_turn", host::Placement::Pool, acp_start_turn, "onEvent"},
    {"acp_cancel_turn", host::Placement::Pool, host::answer<acp_cancel_turn>},
    {"acp_set_config_option", host::Placement::Pool, host::answer<acp_set_config_option>},
}};

}  // namespace torvanel::acp
