// The local MCP server on its own for the ping bench (bench/local_mcp_ping.sh): starts it
// without a workspace root, writes "<port> <token>" on stdout, and stops it when stdin closes.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "modules/harness/harness_state.hpp"
#include "modules/mcp_server/local_server.hpp"

int main() {
  using namespace torvanel;
  auto registry = std::make_shared<mcp::McpRegistry>();
  harness::HarnessState harness;
  auto status = mcp::start_local_mcp_server(*registry, std::nullopt, harness);
  if (!status) {
    std::cerr << status.error() << "\n";
    return 1;
  }
  std::cout << status->at("port").get<int>() << " " << status->at("token").get<std::string>() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  mcp::stop_local_mcp_server(*registry);
  return 0;
}
