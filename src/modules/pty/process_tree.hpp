#pragma once
// The processes of one terminal, as one unit that can be killed: every member of the session
// its shell leads (job-control groups and `nohup` children included) and the shell's
// descendants that left the session while their parent still lived.
//
// Safe only while the shell is unreaped: its zombie keeps the session id from being reused.
#include <sys/types.h>

#include <vector>

#include "core/process.hpp"

namespace torvanel::pty {

// The live processes of the terminal led by `leader` in one snapshot of `processes`.
std::vector<pid_t> terminal_tree(pid_t leader, const std::vector<ProcStat>& processes);

// SIGKILL to every process of the tree, from one look at /proc.
void signal_terminal_tree(pid_t leader);

// Kills the tree and looks again until none of it is alive (bounded: a process stuck in the
// kernel dies only when the kernel lets it).
void kill_terminal_tree(pid_t leader);

}  // namespace torvanel::pty
