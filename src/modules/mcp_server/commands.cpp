#include "modules/mcp_server/commands.hpp"

#include <optional>
#include <string>

#include "modules/harness/harness_state.hpp"
#include "modules/mcp/registry/registry.hpp"
#include "modules/mcp_server/local_server.hpp"

namespace torvanel::mcp {

Result<ordered_json> mcp_local_server_start(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto harness = TRY(inv.state<harness::HarnessState>());
  auto root = TRY(inv.arg<std::optional<std::string>>("workspaceRoot"));
  return start_local_mcp_server(*registry, root, *harness);
}

Result<ordered_json> mcp_local_server_stop(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  stop_local_mcp_server(*registry);
  return local_mcp_server_status(*registry);
}

Result<ordered_json> mcp_local_server_status(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  return local_mcp_server_status(*registry);
}

}  // namespace torvanel::mcp
