#pragma once
// The Streamable HTTP servers the MCP tests run on loopback ports.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "support/http_server.hpp"
#include "support/line_reader.hpp"

namespace torvanel::mcp::testing {

using ::torvanel::testing::HttpRequest;
using ::torvanel::testing::HttpResponse;
using ::torvanel::testing::LineReader;
using ::torvanel::testing::LoopbackHttpServer;

// A server program on a loopback port: the SDK server (its port and request log on stdout) or
// the everything server in its HTTP mode.
struct HttpPeer {
  ChildProcess child;
  std::unique_ptr<LineReader> out;
  std::string url;

  static HttpPeer sdk(bool json_replies) {
    ProcessSpec spec = build_program_command("node", {kPeerDir + "/http_server.mjs"});
    if (json_replies) spec.argv.push_back("--json");
    auto child = spawn_process(spec).value();
    auto out = std::make_unique<LineReader>(std::move(child.stdout_pipe()));
    auto port = out->next(std::chrono::seconds(20)).value();
    return HttpPeer{std::move(child), std::move(out), "http://127.0.0.1:" + port + "/mcp"};
  }

  static HttpPeer everything() {
    // A port of our own choice: bind a free one and hand it over.
    int port = 0;
    {
      LoopbackHttpServer probe([](const HttpRequest&) { return HttpResponse{}; });
      port = probe.port();
    }
    ProcessSpec spec = build_program_command("node", {kEverything, "streamableHttp"});
    spec.env.set("PORT", std::to_string(port));
    auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Pipe}).value();
    auto err = std::make_unique<LineReader>(std::move(child.stderr_pipe()));
    for (;;) {
      auto line = err->next(std::chrono::seconds(20));
      if (!line || line->find("listening on port") != std::string::npos) break;
    }
    return HttpPeer{std::move(child), std::move(err), "http://127.0.0.1:" + std::to_string(port) + "/mcp"};
  }

  // The SDK server's log: one object per HTTP request.
  std::vector<json> requests(std::size_t at_least) {
    std::vector<json> lines;
    while (lines.size() < at_least) {
      auto line = out->next(std::chrono::seconds(10));
      if (!line) break;
      if (auto value = parse_json(*line)) lines.push_back(std::move(*value));
    }
    return lines;
  }
};

}  // namespace torvanel::mcp::testing
