#pragma once
// What the registry tests share: an application context holding a registry with short
// limits, calls through the command rows, and a look at /proc for a server's process group.
#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool alive = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z') alive = true;
  }
  closedir(proc);
  return alive;
}

}  // namespace torvanel::mcp::testing
