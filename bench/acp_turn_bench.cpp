// A 1,000-chunk echo turn on the scripted ACP agent (tests/support/acp/agent.mjs), from
// acp_start_turn to its finish event, against the SDK's own ClientSideConnection driving the
// same agent the same way (start, initialize, session/new, prompt) in the same run. Each side
// starts a fresh agent per round. Needs node and the npm packages of tests/support/acp.
// Usage: acp_turn_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/acp/area.hpp"
#include "modules/acp/client/client.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace torvanel;
using torvanel::bench::Clock;

const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/support/acp";
constexpr int kChunks = 1000;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  testing::TempHome home;
  host::HeadlessHost host;
  host::AppContext ctx;
  ctx.host = &host;
  ctx.runtime = &Runtime::shared();
  auto registry = acp::acp_registry_new();
  (void)ctx.states.manage(registry);
  std::size_t events = 0;
  host.set_channel_sink([&](const std::string&, std::uint64_t, const host::ChannelPayload&) { ++events; });
  acp::AcpAgentEntry agent;
  agent.id = "bench";
  agent.name = "Bench";
  agent.description = "d";
  agent.command = "node";
  agent.args = {kPeerDir + "/agent.mjs"};
  agent.env = {{"ACP_FIXTURE", json{{"chunks", kChunks}}.dump()}};
  if (!registry->save_acp_agent(agent)) return 1;
  static constexpr auto kRows = acp::commands();

  std::vector<double> ours, sdk;
  for (int i = 0; i < rounds; ++i) {
    events = 0;
    const json request = {{"sessionId", "bench-" + std::to_string(i)}, {"agentId", "bench"}, {"prompt", "hello"}};
    auto start = Clock::now();
    auto answer = testing::call_command(kRows, "acp_start_turn",
                                        {{"request", request}, {"onEvent", host::channel_reference(1)}}, ctx);
    ours.push_back(bench::ms_since(start));
    if (!answer || events != kChunks + 2) {
      std::fprintf(stderr, "turn failed: %s (%zu events)\n", answer ? "" : answer.error().c_str(), events);
      return 1;
    }
    auto node = testing::run_program({"/usr/bin/env", "node", kPeerDir + "/bench_client.mjs", std::to_string(kChunks)});
    auto figures = json::parse(node.out, nullptr, false);
    if (!figures.is_object() || figures["updates"] != kChunks) {
      std::fprintf(stderr, "SDK client failed: %s%s\n", node.out.c_str(), node.err.c_str());
      return 1;
    }
    sdk.push_back(figures["ms"].get<double>());
  }
  acp::acp_close_all_clients(*registry);
  const double a = bench::median(ours), b = bench::median(sdk);
  std::printf("acp turn, %d chunks, median of %d: acp_start_turn %.1f ms, SDK client %.1f ms, ratio %.2f (limit 1.5)\n",
              kChunks, rounds, a, b, a / b);
  return a <= 1.5 * b ? 0 : 2;
}
