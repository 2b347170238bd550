#pragma once
// What the MCP client tests share: the scripted stdio peer, reading its log, short limits.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "modules/mcp/client/client.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp::testing {

inline const std::string kScriptPeer = TORVANEL_SOURCE_DIR "/tests/modules/mcp/fixtures/script_peer.py";
inline const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/mcp/peer";
inline const std::string kEverything = kPeerDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

inline McpLimits short_limits() {
  McpLimits limits;
  limits.initialize_timeout_secs = 60;  // npx starting node on a loaded machine
  limits.request_timeout_secs = 10;
  limits.http_wait_secs = 10;
  return limits;
}

// Every JSON line of a file (lines that do not parse are skipped).
inline std::vector<json> json_lines(const std::filesystem::path& path) {
  std::vector<json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (auto value = parse_json(line)) out.push_back(std::move(*value));
  return out;
}

// Waits until `done()` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A client on the scripted peer (fixtures/script_peer.py serve), which logs what it receives.
struct ScriptedServer {
  ::torvanel::testing::TempDir dir;
  std::filesystem::path log;
  std::shared_ptr<McpClient> client;

  explicit ScriptedServer(const json& script, McpLimits limits = short_limits()) {
    auto script_path = dir.write("script.json", script.dump());
    log = dir.path() / "received.jsonl";
    client = mcp_stdio_connect("python3", {kScriptPeer, "serve", script_path.string(), log.string()}, {}, std::nullopt,
                               limits)
                 .value();
  }
  std::vector<json> received() const { return json_lines(log); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& m : received()) out.push_back(m.value("method", std::string("<answer>")));
    return out;
  }
};

}  // namespace torvanel::mcp::testing
