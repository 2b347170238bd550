#pragma once
// Checking an agent before it is used: the probe starts it, shakes hands, tries to open a
// session and reports what the agent said about itself; the sign-in authenticates with the
// chosen method and proves it by opening a session. Both stop the agent's process group at
// the end, whatever happened, and store nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/registry/agent_entry.hpp"

namespace torvanel::acp {

inline constexpr std::string_view kAuthMethodRequired = "An authentication method id is required.";

struct AcpAuthMethod {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string type;
  std::vector<std::string> args;
};

struct AcpProbeResult {
  bool ok = false;
  std::string agent_id;
  std::optional<std::uint64_t> protocol_version;
  std::optional<json> agent_info;
  std::optional<json> capabilities;
  bool needs_auth = false;
  std::vector<AcpAuthMethod> auth_methods;
  std::optional<std::string> error;
};

struct AcpProbeLimits {
  AcpLimits connect;                        // its initialize limit is the handshake's
  std::uint64_t probe_session_secs = 10;    // session/new in a probe
  std::uint64_t authenticate_secs = 300;    // authenticate
  std::uint64_t sign_in_session_secs = 30;  // session/new after a sign-in
};

std::optional<AcpAuthMethod> parse_auth_method(const json& value);
std::vector<AcpAuthMethod> parse_auth_methods(const json& initialize_result);
ordered_json write_probe_result(const AcpProbeResult& result);

// session/new with {cwd, mcpServers: []}: the agent's session id, or the error text.
Result<std::string> acp_new_session(AcpClient& client, const std::string& cwd, std::uint64_t timeout_secs);

// The working folder of the throw-away sessions: <runtime dir>/torvanel-acp-probe, else
// <temp dir>/torvanel-acp-probe-<uid>, mode 0700. A folder that is not a real folder of ours
// with that mode (another user's, a link) is not used: a fresh private one is made instead.
std::string acp_probe_cwd();

AcpProbeResult probe_agent_blocking(const AcpAgentEntry& entry, const AcpProbeLimits& limits = {});
AcpProbeResult authenticate_agent_blocking(const AcpAgentEntry& entry, const std::string& method_id,
                                           const AcpProbeLimits& limits = {});

// {agentId} and {agentId, methodId} -> the probe result.
Result<ordered_json> acp_probe_agent(const host::Invocation& inv);
Result<ordered_json> acp_authenticate(const host::Invocation& inv);

// Each starts a process and waits on it: the blocking pool.
inline constexpr std::array<host::CommandRow, 2> kProbeCommands{{
    {"acp_probe_agent", host::Placement::Pool, host::answer<acp_probe_agent>},
    {"acp_authenticate", host::Placement::Pool, host::answer<acp_authenticate>},
}};

}  // namespace torvanel::acp
