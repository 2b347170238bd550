// Starts `sleep` with the parent-death option from a worker thread that then ends, checks that
// the child outlived the thread and that more such children still start, prints
// "<pid> ok" (or what went wrong) and waits to be killed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/process.hpp"

namespace {

using namespace torvanel;

ProcessSpec parent_death(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.die_with_parent = true;
  return spec;
}

bool runs(pid_t pid) {
  for (const auto& p : list_processes())
    if (p.pid == pid) return is_alive(p);
  return false;
}

std::string check(std::optional<ChildProcess>& kept) {
  std::string error;
  std::thread worker([&] {
    auto child = spawn_process(parent_death({"sleep", "1000"}), {Stdio::Null, Stdio::Null, Stdio::Null});
    if (!child) error = "spawn from the worker: " + child.error();
    else kept.emplace(std::move(*child));
  });
  worker.join();
  if (!error.empty()) return error;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!runs(kept->pid())) return "the child ended with the worker thread";
  auto run = run_process(parent_death({"sh", "-c", "exit 7"}));
  if (!run || run->exit_code != 7) return "a later run failed";
  std::optional<int> code;
  std::thread([&] {
    if (auto again = run_process(parent_death({"true"}))) code = again->exit_code;
  }).join();
  if (code != 0) return "a run from a second worker failed";
  if (!runs(kept->pid())) return "the child ended with the second worker";
  return {};
}

}  // namespace

int main() {
  std::optional<ChildProcess> kept;
  const std::string error = check(kept);
  if (error.empty()) std::printf("%d ok\n", static_cast<int>(kept->pid()));
  else std::printf("0 %s\n", error.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
