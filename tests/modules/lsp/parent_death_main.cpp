// Starts a stand-in server (which starts `sleep 1000`) from a worker thread that ends at once,
// prints "<server pid> <sleep pid>", then waits to be killed. The test SIGKILLs this program
// and expects both processes to go with it.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/lsp/session.hpp"

using namespace torvanel;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  host::HeadlessHost host;
  std::promise<std::string> first_message;
  host.set_channel_sink([&](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
    if (id != 1) return;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(payload);
    first_message.set_value(std::string(bytes.begin(), bytes.end()));
  });
  auto state = std::make_shared<lsp::LspState>();
  lsp::SpawnRequest request;
  request.command = argv[1];
  request.args = {"child"};
  request.cwd = "/";
  request.on_message = host::Channel(&host, "main", 1);
  request.on_exit = host::Channel(&host, "main", 2);
  pid_t server = 0;
  std::thread([&] {
    auto session = lsp::lsp_spawn_blocking(state, 1, request);
    if (session) {
      server = (*session)->pid;
      std::unique_lock lock(state->sessions_mutex);
      state->sessions[1] = *session;
    }
  }).join();
  if (server == 0) return 1;
  auto message = parse_json(first_message.get_future().get());
  if (!message) return 1;
  std::printf("%d %d\n", static_cast<int>(server), (*message)["child"].get<int>());
  std::fflush(stdout);
  for (;;) ::pause();
}
