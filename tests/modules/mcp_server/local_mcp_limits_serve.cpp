// The local MCP server in a process of its own with a lowered descriptor limit, for the
// limits test. Usage: local_mcp_limits_serve <descriptor limit> <request time in ms>.
// Writes "<port> <token>", then answers one line per command read on stdin:
//   status  the server's status as JSON
//   fill    opens /dev/null until the descriptor table is full: "filled <count>"
//   free    closes them again: "freed"
// and stops the server when stdin closes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "modules/harness/harness_state.hpp"
#include "modules/mcp_server/local_server.hpp"

int main(int argc, char** argv) {
  using namespace torvanel;
  if (argc != 3) return 2;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(std::atol(argv[1]));
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;

  auto registry = std::make_shared<mcp::McpRegistry>();
  harness::HarnessState harness;
  auto options = std::make_shared<mcp::LocalMcpServerOptions>();
  options->request_time = std::chrono::milliseconds(std::atol(argv[2]));
  auto status = mcp::start_local_mcp_server(*registry, std::nullopt, harness, options);
  if (!status) {
    std::cerr << status.error() << "\n";
    return 1;
  }
  std::cout << status->at("port").get<int>() << " " << status->at("token").get<std::string>() << std::endl;
  std::vector<int> filler;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "status") {
      std::cout << mcp::local_mcp_server_status(*registry).dump() << std::endl;
    } else if (line == "fill") {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
      std::cout << "filled " << filler.size() << std::endl;
    } else if (line == "free") {
      for (int fd : filler) ::close(fd);
      filler.clear();
      std::cout << "freed" << std::endl;
    }
  }
  mcp::stop_local_mcp_server(*registry);
  return 0;
}
