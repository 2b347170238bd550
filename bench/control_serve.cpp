// The control server on its own for the routes bench (bench/control_routes_wrk.sh): in the
// XDG folders it is started in, with the built-in bots and `jobs` finished shell jobs, it
// writes "<port> <token>" on stdout and stops when stdin closes.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "host/invocation.hpp"
#include "modules/bots/store.hpp"
#include "modules/control/control_server.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/job_store.hpp"

int main(int argc, char** argv) {
  using namespace torvanel;
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 200;
  host::AppContext app;
  auto harness = std::make_shared<harness::HarnessState>();
  auto bots = std::make_shared<bots::BotStore>();
  bots::set_bots_dir(*bots);
  (void)app.states.manage(harness);
  (void)app.states.manage(bots);
  (void)app.states.manage(std::make_shared<control::ControlState>());
  for (int i = 0; i < jobs; ++i) {
    harness::JobSpec spec;
    spec.command = "echo " + std::to_string(i);
    spec.cwd = "/tmp";
    auto record = harness::new_job_record(*harness->jobs, "bench", harness::JobKind::Shell, spec);
    harness::finish_job(*harness->jobs, record.id, harness::JobStatus::Succeeded, 0, std::nullopt);
  }
  control::ControlServerOptions options;
  options.port = 0;
  auto server = control::ControlServer::start(&app, false, options);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << (*server)->addr().port() << " " << (*server)->token() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  (*server)->stop();
  return 0;
}
