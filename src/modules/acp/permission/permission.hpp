#pragma once
// The answer to an agent's session/request_permission: at once by the running turn's
// permission mode, or by asking the user with an "acp-permission-request" event and answering
// the agent when acp_resolve_permission delivers the user's choice. A waiting question is a
// continuation stored in the registry; it holds no thread, so questions nobody answers cost
// one map entry each, never a thread.
#include <string>

#include "core/json.hpp"

namespace torvanel::acp {

class AcpClient;

// {"outcome": {"outcome": "selected", "optionId": ...}} for the first option of the preferred
// kinds (allow_once then allow_always, or reject_once then reject_always), or
// {"outcome": {"outcome": "cancelled"}} when none has them or the one found has no string
// optionId.
json acp_permission_outcome(const json& options, bool allow);

// Called by the reader for each permission request; answers now or registers the question,
// and never waits.
void acp_handle_permission_request(AcpClient& client, const json& request_id, const json& params);

// "acp-perm-" and the time in ns since the epoch, raised past the last id given, so two
// questions never share one.
std::string next_permission_request_id();

}  // namespace torvanel::acp
