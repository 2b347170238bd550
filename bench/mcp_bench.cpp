// Two MCP client paths against outside yardsticks, in the same run:
//   ping:    10,000 sequential pings over stdio to the everything server (p50, p99), against the
//            SDK's own Node client on the same server (tests/modules/mcp/peer/ping_client.mjs);
//   framing: a 100 MB NDJSON stream through a pipe into JSON values, against `jq -c .` on the
//            same file.
// Needs node, jq and the npm packages of tests/modules/mcp/peer. Usage: mcp_bench [pings]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"

namespace {

using namespace torvanel;
using torvanel::bench::Clock;

const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/mcp/peer";
const std::string kEverything = kPeerDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

double at(std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

void ping_bench(int count) {
  auto client = mcp::mcp_stdio_connect("node", {kEverything, "stdio"}, {}, std::nullopt).value();
  if (!mcp::mcp_client_start(*client)) std::exit(1);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!mcp::mcp_client_request(*client, "ping", json::object(), 10)) std::exit(1);
    us.push_back(bench::ms_since(start) * 1000);
  }
  std::sort(us.begin(), us.end());
  mcp::mcp_transport_close(*client);

  auto sdk = run_process(ProcessSpec{.argv = {"node", kPeerDir + "/ping_client.mjs", kEverything, std::to_string(count)},
                                     .cwd = kPeerDir})
                 .value();
  auto yard = parse_json(sdk.out).value();
  double ours50 = at(us, 0.5), ours99 = at(us, 0.99);
  double sdk50 = yard["p50_us"].get<double>(), sdk99 = yard["p99_us"].get<double>();
  std::printf("ping x%d  ours p50 %.1f us p99 %.1f us | SDK client p50 %.1f us p99 %.1f us | p50 ratio %.2f\n", count,
              ours50, ours99, sdk50, sdk99, ours50 / sdk50);
}

void framing_bench() {
  std::filesystem::path data = TORVANEL_BUILD_DIR "/bench-data";
  std::filesystem::create_directories(data);
  auto file = data / "mcp-100mb.ndjson";
  if (!std::filesystem::exists(file)) {
    std::ofstream out(file);
    std::size_t written = 0;
    for (int i = 0; written < 100u * 1000 * 1000; ++i) {
      std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
                         ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"line " + std::to_string(i) +
                         " of the framing bench, with some words to carry\"}],\"isError\":false,\"n\":[1,2,3.5]}}\n";
      out << line;
      written += line.size();
    }
  }
  auto start = Clock::now();
  auto spawned = mcp::spawn_stdio_peer("cat", {file.string()}, {}, std::nullopt).value();
  std::size_t values = 0;
  while (spawned.incoming.recv()) ++values;
  double ours = bench::ms_since(start);
  start = Clock::now();
  bench::setup("jq -c . " + bench::quoted(file) + " > /dev/null");
  double jq = bench::ms_since(start);
  std::printf("framing 100 MB (%zu values)  ours %.0f ms | jq -c . %.0f ms | ratio %.2f\n", values, ours, jq, ours / jq);
}

}  // namespace

int main(int argc, char** argv) {
  ping_bench(argc > 1 ? std::atoi(argv[1]) : 10000);
  framing_bench();
}
