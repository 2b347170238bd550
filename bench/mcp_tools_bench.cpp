// The agent's mcp_call against the SDK's own client, in the same run: 1,000 echo round trips
// to the everything server over stdio through the direct tool command in-process (the gate,
// the dispatcher, the registry, the client), against tools/call echo from the SDK's Node
// client (tests/modules/mcp/peer/ping_client.mjs echo). Prints p50 and p99 of both.
// Needs node and the npm packages of tests/modules/mcp/peer. Usage: mcp_tools_bench [calls]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "host/invocation.hpp"
#include "modules/harness/tools/direct_execution.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace {

using namespace torvanel;
using torvanel::bench::Clock;

const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/mcp/peer";
const std::string kEverything = kPeerDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  // The harness's stores go to a folder of the bench's own.
  char home_template[] = "/tmp/torvanel-mcp-tools-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    setenv(name, (home + "/" + name).c_str(), 1);

  host::AppContext app;
  auto registry = std::make_shared<mcp::McpRegistry>();
  (void)app.states.manage(registry);
  auto client = mcp::mcp_stdio_connect("node", {kEverything, "stdio"}, {}, std::nullopt).value();
  auto started = mcp::mcp_client_start(*client);
  if (!started) return 1;
  mcp::register_client(*registry, "everything", client, std::move(*started));

  harness::HarnessState state;
  harness::DirectToolRequest request;
  request.session_id = "bench";
  request.tool = "mcp_call";
  request.args = {{"server", "everything"}, {"tool", "echo"}, {"arguments", {{"message", "hi"}}}};
  request.permission_mode = harness::PermissionMode::Full;
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto r = harness::run_direct_tool_call(&app, state, request);
    us.push_back(bench::ms_since(start) * 1000);
    if (!r.success) {
      std::fprintf(stderr, "mcp_call failed: %s\n", r.error.value_or("").c_str());
      return 1;
    }
  }
  std::sort(us.begin(), us.end());
  mcp::close_all(*registry);

  auto sdk = run_process(ProcessSpec{.argv = {"node", kPeerDir + "/ping_client.mjs", kEverything, std::to_string(count),
                                              "echo"},
                                     .cwd = kPeerDir})
                 .value();
  auto yard = parse_json(sdk.out).value();
  const double ours50 = at(us, 0.5), ours99 = at(us, 0.99);
  const double sdk50 = yard["p50_us"].get<double>(), sdk99 = yard["p99_us"].get<double>();
  std::printf(
      "mcp_call echo x%d  ours p50 %.1f us p99 %.1f us | SDK tools/call p50 %.1f us p99 %.1f us | "
      "p50 ratio %.2f\n",
      count, ours50, ours99, sdk50, sdk99, ours50 / sdk50);
  std::filesystem::remove_all(home);
}
