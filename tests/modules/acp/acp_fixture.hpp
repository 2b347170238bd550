#pragma once
// The agents the ACP client tests talk to: the scripted agent on the ACP SDK and the raw
// python one (tests/support/acp), their logs of what they received, and the process checks.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/acp/registry/agent_entry.hpp"

namespace torvanel::acp::fixture {

using namespace std::chrono_literals;

inline std::string folder() { return std::string(TORVANEL_SOURCE_DIR) + "/tests/support/acp"; }

inline AcpAgentEntry sdk_agent(const std::string& id, const json& script, const std::filesystem::path& log) {
  AcpAgentEntry e;
  e.id = id;
  e.name = "Fixture " + id;
  e.description = "d";
  e.command = "node";
  e.args = {folder() + "/agent.mjs"};
  e.env = {{"ACP_FIXTURE", script.dump()}, {"ACP_FIXTURE_LOG", log.string()}};
  return e;
}

inline AcpAgentEntry raw_agent(const std::string& mode, const std::filesystem::path& log) {
  AcpAgentEntry e;
  e.id = "raw";
  e.name = "Raw";
  e.description = "d";
  e.command = "python3";
  e.args = {folder() + "/raw_agent.py", mode};
  e.env = {{"ACP_FIXTURE_LOG", log.string()}};
  return e;
}

// Every JSON line of the log: what the agent received, and its own notes.
inline std::vector<json> log_lines(const std::filesystem::path& log) {
  std::vector<json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (auto value = json::parse(line, nullptr, false); value.is_object()) out.push_back(std::move(value));
  return out;
}

// The JSON lines the agent received, in order (its own notes left out).
inline std::vector<json> received(const std::filesystem::path& log) {
  std::vector<json> out;
  for (auto& value : log_lines(log))
    if (!value.contains("note")) out.push_back(std::move(value));
  return out;
}

inline std::vector<json> notes(const std::filesystem::path& log) {
  std::vector<json> out;
  for (auto& value : log_lines(log))
    if (value.contains("note")) out.push_back(std::move(value["note"]));
  return out;
}

// The received messages with this method.
inline std::vector<json> with_method(const std::filesystem::path& log, const std::string& method) {
  std::vector<json> out;
  for (auto& m : received(log))
    if (m.value("method", "") == method) out.push_back(m);
  return out;
}

// Waits until some line satisfies `pred`.
template <class Pred>
bool wait_for_line(const std::filesystem::path& log, Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& m : received(log))
      if (pred(m)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// True once no live process is left in the group led by `pid`, waiting up to `limit`.
inline bool group_gone(pid_t pgid, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any = false;
    for (const auto& p : list_processes())
      if (p.pgid == pgid && is_alive(p)) any = true;
    if (!any) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace torvanel::acp::fixture
