#pragma once
// The time limits of the agent connections; tests shorten them.
#include <cstdint>

#include "modules/mcp/transport/stdio_peer.hpp"

namespace torvanel::acp {

struct AcpLimits {
  std::uint64_t initialize_timeout_secs = 30;
  std::uint64_t session_timeout_secs = 30;  // session/load and session/new
  std::uint64_t prompt_timeout_secs = 600;  // session/prompt
  std::uint64_t config_timeout_secs = 30;   // session/set_config_option
  mcp::PeerLimits peer;
};

}  // namespace torvanel::acp
