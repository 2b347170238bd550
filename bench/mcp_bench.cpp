// The MCP client against outside yardsticks, in the same run:
//   ping:    10,000 sequential pings over stdio to the everything server (p50, p99), against the
//            SDK's own Node client on the same server (tests/modules/mcp/peer/ping_client.mjs);
//   echo:    1,000 tools/call echo in a row over stdio and over Streamable HTTP (the same
//            server's HTTP mode), against the SDK client on the same transport;
//   connect: 20 cold connects (spawn or session, handshake, tool, resource and prompt listings,
//            close) over both transports, against the SDK client doing the same;
//   framing: a 100 MB NDJSON stream through a pipe into JSON values, against `jq -c .` on the
//            same file.
// Needs node, jq and the npm packages of tests/modules/mcp/peer. Usage: mcp_bench [pings]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/mcp/http/http_transport.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"

namespace {

using namespace torvanel;
using torvanel::bench::Clock;

// Each workload runs first through the in-process client and then through the SDK's Node script,
// which prints its percentiles as JSON, and the pair goes out on one line. The ping part does this
// by hand, while the echo and connect parts share timed_us, sdk_yardstick and report. Our client
// is closed before the SDK's turn, and the HTTP server starts only after the stdio figures are
// done. Framing stands apart, timing a whole stream once instead of taking percentiles. A failed
// request or handshake ends the process, so it never counts as a sample.
const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/mcp/peer";
// Built from kPeerDir, so it must stay below it: globals in one file are initialised in the order
// they are written.
const std::string kEverything = kPeerDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Needs sorted, non-empty samples. The index is q times the size, held to the last element: for 20
// connects, 0.5 picks index 10 and 0.99 picks 19, so their p99 is simply the slowest one.
double at(std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

void ping_bench(int count) {
  auto client = mcp::mcp_stdio_connect("node", {kEverything, "stdio"}, {}, std::nullopt).value();
  // The handshake is finished before the loop, so it is not part of any ping sample.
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

  auto sdk =
      run_process(ProcessSpec{.argv = {"node", kPeerDir + "/ping_client.mjs", kEverything, std::to_string(count)},
                              .cwd = kPeerDir})
          .value();
  auto yard = parse_json(sdk.out).value();
  double ours50 = at(us, 0.5), ours99 = at(us, 0.99);
  double sdk50 = yard["p50_us"].get<double>(), sdk99 = yard["p99_us"].get<double>();
  // The ratio is ours over the SDK's, so a value below 1 means our client was quicker.
  std::printf("ping x%d  ours p50 %.1f us p99 %.1f us | SDK client p50 %.1f us p99 %.1f us | p50 ratio %.2f\n", count,
              ours50, ours99, sdk50, sdk99, ours50 / sdk50);
}

// Both values are in microseconds, from timed_us as well as from the SDK script.
struct Quantiles {
  double p50 = 0, p99 = 0;
};

// Times each call of `step` on its own, so whatever the callable does is in the sample, closing
// included. `count` must be at least 1, because `at` cannot index an empty vector.
template <class F>
Quantiles timed_us(int count, F&& step) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    step();
    us.push_back(bench::ms_since(start) * 1000);
  }
  std::sort(us.begin(), us.end());
  return {at(us, 0.5), at(us, 0.99)};
}

// The SDK client's figures for `what` against `target` (a server script or an address).
Quantiles sdk_yardstick(const std::string& target, int count, const std::string& what) {
  auto sdk =
      run_process(ProcessSpec{.argv = {"node", kPeerDir + "/ping_client.mjs", target, std::to_string(count), what},
                              .cwd = kPeerDir})
          .value();
  auto yard = parse_json(sdk.out);
  // The script's output has to be a single JSON value; if it does not parse, its stderr is shown
  // as the likely reason.
  if (!yard) {
    std::fprintf(stderr, "the SDK client failed: %s\n", sdk.err.c_str());
    std::exit(1);
  }
  return {(*yard)["p50_us"].get<double>(), (*yard)["p99_us"].get<double>()};
}

void report(const char* what, int count, Quantiles ours, Quantiles sdk) {
  std::printf("%s x%d  ours p50 %.1f us p99 %.1f us | SDK client p50 %.1f us p99 %.1f us | p50 ratio %.2f\n", what,
              count, ours.p50, ours.p99, sdk.p50, sdk.p99, ours.p50 / sdk.p50);
}

// Unwraps a connect result and runs the handshake, which is tried only if the connect succeeded.
// The message below uses the same test to tell the two failures apart.
std::shared_ptr<mcp::McpClient> started(Result<std::shared_ptr<mcp::McpClient>> client) {
  if (!client || !mcp::mcp_client_start(**client)) {
    std::fprintf(stderr, "connect failed: %s\n", client ? "the handshake failed" : client.error().c_str());
    std::exit(1);
  }
  return *client;
}

std::shared_ptr<mcp::McpClient> stdio_client() {
  return started(mcp::mcp_stdio_connect("node", {kEverything, "stdio"}, {}, std::nullopt));
}

void echo(mcp::McpClient& client) {
  if (!mcp::mcp_client_request(client, "tools/call", json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}}, 10))
    std::exit(1);
}

// Binding with port 0 lets the kernel choose an unused port, and getsockname reads the choice
// back. The socket is closed again so that the server can bind that port itself.
unsigned free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The everything server in its Streamable HTTP mode on a free port, once it accepts.
struct HttpServer {
  // Owns the server process, so the struct has to be kept for as long as the URL is in use.
  ChildProcess process;
  std::string url;
};
HttpServer http_server() {
  const unsigned port = free_port();
  ProcessSpec spec{.argv = {"node", kEverything, "streamableHttp"}, .cwd = kPeerDir};
  spec.env.set("PORT", std::to_string(port));
  auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  if (!child) std::exit(1);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  // Polls up to 200 times, 50 ms apart, so a server gets about 10 seconds to come up. Each try
  // uses a new socket, since one whose connect failed cannot be relied on for another attempt.
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return {std::move(*child), url};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "the HTTP server did not start\n");
  std::exit(1);
}

std::shared_ptr<mcp::McpClient> http_client(const std::string& url) {
  return started(mcp::mcp_http_connect(url, {}, true));
}

void echo_and_connect_bench() {
  constexpr int kEchoes = 1000, kConnects = 20;
  {
    auto client = stdio_client();
    // The client is already connected here, so these samples hold the calls alone.
    auto ours = timed_us(kEchoes, [&] { echo(*client); });
    mcp::mcp_transport_close(*client);
    report("echo stdio", kEchoes, ours, sdk_yardstick(kEverything, kEchoes, "echo"));
  }
  // Connect, handshake and close all happen inside the step, so each sample is one full cycle with
  // a newly started Node server.
  auto ours_connect = timed_us(kConnects, [] { mcp::mcp_transport_close(*stdio_client()); });
  report("cold connect stdio", kConnects, ours_connect, sdk_yardstick(kEverything, kConnects, "connect"));

  // Declared at function level because both the echo and the connect measurements below, ours and
  // the SDK's, talk to this one server.
  HttpServer server = http_server();
  {
    auto client = http_client(server.url);
    auto ours = timed_us(kEchoes, [&] { echo(*client); });
    mcp::mcp_transport_close(*client);
    report("echo HTTP", kEchoes, ours, sdk_yardstick(server.url, kEchoes, "echo"));
  }
  // The server is already running, so unlike the stdio figure this one includes no process start.
  ours_connect = timed_us(kConnects, [&] { mcp::mcp_transport_close(*http_client(server.url)); });
  report("cold connect HTTP", kConnects, ours_connect, sdk_yardstick(server.url, kConnects, "connect"));
}

void framing_bench() {
  std::filesystem::path data = TORVANEL_BUILD_DIR "/bench-data";
  std::filesystem::create_directories(data);
  auto file = data / "mcp-100mb.ndjson";
  // Only the file's existence is checked, so after a change to the generated line the old file
  // must be deleted by hand.
  if (!std::filesystem::exists(file)) {
    std::ofstream out(file);
    std::size_t written = 0;
    // Counts decimal megabytes and tests before each line, so the file passes 100,000,000 bytes by
    // less than one line.
    for (int i = 0; written < 100u * 1000 * 1000; ++i) {
      std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
                         ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"line " + std::to_string(i) +
                         " of the framing bench, with some words to carry\"}],\"isError\":false,\"n\":[1,2,3.5]}}\n";
      out << line;
      written += line.size();
    }
  }
  auto start = Clock::now();
  // Using `cat` as the peer turns the file into a stream through a real pipe. Its start is inside
  // the timing, as the start of jq is below.
  auto spawned = mcp::spawn_stdio_peer("cat", {file.string()}, {}, std::nullopt).value();
  // Counts what recv yields until the stream ends; printed with the result, it shows how many
  // messages came through.
  std::size_t values = 0;
  while (spawned.incoming.recv()) ++values;
  double ours = bench::ms_since(start);
  start = Clock::now();
  bench::setup("jq -c . " + bench::quoted(file) + " > /dev/null");
  double jq = bench::ms_since(start);
  std::printf("framing 100 MB (%zu values)  ours %.0f ms | jq -c . %.0f ms | ratio %.2f\n", values, ours, jq,
              ours / jq);
}

}  // namespace

int main(int argc, char** argv) {
  // The optional argument sets the ping count alone, and it must be a positive number; the other
  // parts use fixed counts.
  ping_bench(argc > 1 ? std::atoi(argv[1]) : 10000);
  echo_and_connect_bench();
  framing_bench();
}
