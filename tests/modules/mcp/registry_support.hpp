#pragma once
// What the registry tests share: an application context holding a registry with short
// limits, calls through the command rows, and a look at /proc for a server's process group.
#include <sys/types.h>

#include <memory>
#include <string>

#include "core/process.hpp"
#include "modules/mcp/area.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "support/command_call.hpp"

namespace torvanel::mcp::testing {

struct RegistryHarness {
  host::AppContext ctx;
  std::shared_ptr<McpRegistry> registry = std::make_shared<McpRegistry>(short_limits());

  RegistryHarness() { (void)ctx.states.manage(registry); }
  ~RegistryHarness() { close_all(*registry); }

  Result<json> call(std::string_view command, json args = json::object()) {
    return ::torvanel::testing::call_command(commands(), command, std::move(args), ctx);
  }
  // The answer's bytes as the page receives them.
  std::string bytes(std::string_view command, json args = json::object()) {
    auto answer = ::torvanel::testing::call_command_ordered(commands(), command, std::move(args), ctx);
    return answer ? answer->dump() : "error: " + answer.error();
  }
  pid_t pid_of(const std::string& name) { return lookup_client(*registry, name).value()->stdio_peer()->pid(); }
};

// True while some live (not zombie) process belongs to process group `pgid`.
inline bool group_alive(pid_t pgid) {
  for (const auto& p : list_processes())
    if (p.pgid == pgid && is_alive(p)) return true;
  return false;
}

}  // namespace torvanel::mcp::testing
