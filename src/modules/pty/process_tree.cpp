#include "modules/pty/process_tree.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace torvanel::pty {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeathLimit{2000};

bool is_dead(const ProcStat& p) { return p.state == 'Z' || p.state == 'X'; }

}  // namespace

std::vector<pid_t> terminal_tree(pid_t leader, const std::vector<ProcStat>& processes) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : processes) children.emplace(p.ppid, p.pid);
  std::vector<pid_t> tree;
  for (const auto& p : processes)
    if (p.session == leader && !is_dead(p)) tree.push_back(p.pid);
  // Descendants that started sessions or groups of their own.
  std::vector<pid_t> queue{leader};
  while (!queue.empty()) {
    pid_t parent = queue.back();
    queue.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) tree.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  std::erase_if(tree, [&](pid_t pid) {
    auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcStat& p) { return p.pid == pid; });
    return it == processes.end() || is_dead(*it);
  });
  return tree;
}

void signal_terminal_tree(pid_t leader) {
  if (leader <= 0) return;
  for (pid_t pid : terminal_tree(leader, list_processes())) ::kill(pid, SIGKILL);
}

void kill_terminal_tree(pid_t leader) {
  if (leader <= 0) return;
  const auto give_up = Clock::now() + kDeathLimit;
  auto pause = milliseconds(1);
  for (;;) {
    auto tree = terminal_tree(leader, list_processes());
    if (tree.empty() || Clock::now() >= give_up) return;
    for (pid_t pid : tree) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(20));
  }
}

}  // namespace torvanel::pty
