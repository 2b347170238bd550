/*
 * Works out from a process snapshot which live processes belong to a terminal, and kills them in
 * one pass or through kill_until_gone, which gets the same selection as a callback.
 */
#include "modules/pty/process_tree.hpp"

#include <signal.h>

#include <algorithm>
#include <map>

namespace torvanel::pty {

std::vector<pid_t> terminal_tree(pid_t leader, const std::vector<ProcStat>& processes) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : processes) children.emplace(p.ppid, p.pid);
  std::vector<pid_t> tree;
  for (const auto& p : processes)
    if (p.session == leader && is_alive(p)) tree.push_back(p.pid);
  // Descendants that started sessions or groups of their own.
  std::vector<pid_t> queue{leader};
  // With leader 100, a child 120 that called setsid has session 120 and is missed above, but the
  // walk from parent 100 reaches it.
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
    return it == processes.end() || !is_alive(*it);
  });
  return tree;
}

void signal_terminal_tree(pid_t leader) {
  // Pid 1 has parent 0, so a tree built for leader 0 would reach the whole system.
  if (leader <= 0) return;
  for (pid_t pid : terminal_tree(leader, list_processes())) ::kill(pid, SIGKILL);
}

void kill_terminal_tree(pid_t leader) {
  if (leader <= 0) return;
  kill_until_gone([leader](const std::vector<ProcStat>& all) { return terminal_tree(leader, all); });
}

}  // namespace torvanel::pty
