#pragma once
// The turn loop's ACP lanes over this client: the registry's agents, one connection per run
// (never shared with the chat view's connections), the prompt turn with the child's sink, and
// the child's cancel as session/cancel or, before the session is open, a stop of the agent.
#include <memory>

#include "modules/acp/registry/registry.hpp"
#include "modules/harness/loop_driver/acp_lane.hpp"

namespace torvanel::acp {

std::shared_ptr<harness::AcpLaneRegistry> acp_lane_registry(std::shared_ptr<AcpRegistry> registry);

}  // namespace torvanel::acp
