// One browser_agent_evaluate step through the agent-browser client (its private output folder,
// the 20 ms polling, the envelope scan), for hyperfine to time against the tool run directly:
//
//   bench/agent_browser_step_bench.sh
//
// Prints the step's answer; exits 1 on an error.
#include <cstdio>

#include "modules/browser/agent_client.hpp"

int main(int argc, char** argv) {
  using namespace torvanel::browser;
  auto tool = resolve_agent_browser();
  if (!tool) {
    std::fprintf(stderr, "%s\n", std::string(kAgentBrowserMissing).c_str());
    return 1;
  }
  auto answer = agent_browser_eval(AgentBrowserClient{*tool}, argc > 1 ? argv[1] : "1");
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}
