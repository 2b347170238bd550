// The exit step of the language servers while eight threads keep starting servers: it takes
// the sessions out under the registry's lock and kills them after releasing it, so the
// starters (who take that lock to register) never wait behind a kill and nothing deadlocks.
// It lives among the harness tests because the ThreadSanitizer stage runs this folder; it
// needs nothing of the harness itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "modules/lsp/session.hpp"
#include "support/temp_home.hpp"

namespace torvanel::lsp {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ExitWhileServersStart, EightStartersAndTheExitStepNeverWaitOnEachOther) {
  host::HeadlessHost host;
  auto state = std::make_shared<LspState>();
  std::atomic<bool> stop{false};
  std::atomic<int> registered{0};
  std::mutex pids_mutex;
  std::vector<pid_t> pids;
  {
    std::vector<std::jthread> starters;
    for (int t = 0; t < 8; ++t) {
      starters.emplace_back([&] {
        while (!stop) {
          const std::uint32_t id = state->next_id.fetch_add(1);
          SpawnRequest request;
          request.command = "/bin/sleep";
          request.args = {"600"};
          request.cwd = "/";
          request.on_message = host::Channel(&host, "main", 2 * id);
          request.on_exit = host::Channel(&host, "main", 2 * id + 1);
          auto session = lsp_spawn_blocking(state, id, request);
          if (!session) continue;
          {
            std::lock_guard lock(pids_mutex);
            pids.push_back((*session)->pid);
          }
          {
            std::unique_lock lock(state->sessions_mutex);
            state->sessions[id] = *session;
          }
          ++registered;
        }
      });
    }
    // A failed assertion below still lets the starters end (this runs before they are joined).
    struct StopAtEnd {
      std::atomic<bool>& stop;
      ~StopAtEnd() { stop = true; }
    } stop_at_end{stop};
    ASSERT_TRUE(eventually([&] { return registered >= 16; }));
    lsp_kill_all(*state);  // the exit, with the starters still going
    const int after = registered;
    ASSERT_TRUE(eventually([&] { return registered >= after + 8; }));
    lsp_kill_all(*state);
  }
  // Those registered after the last exit step (an exit ends the process, whose death takes
  // them; here the registry's own end does).
  lsp_kill_all(*state);
  std::lock_guard lock(pids_mutex);
  for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return testing::process_ended(pid); })) << pid;
  {
    std::shared_lock sessions(state->sessions_mutex);
    EXPECT_TRUE(state->sessions.empty());
  }
  // Each session's last thread still tells the host of its exit after the process has gone:
  // they are joined here, while the host they send to is still alive. Left to the registry's
  // end, the last of them could hold its last reference, end it, and send on after the host.
  state->workers.stop_and_join();
}

}  // namespace
}  // namespace torvanel::lsp
