#pragma once
// The language-server commands: sessions (spawn, send, kill, our pid), discovery (detect a
// server, resolve a project root) and installation.
#include <array>

#include "host/command.hpp"
#include "modules/lsp/install.hpp"
#include "modules/lsp/session.hpp"

namespace torvanel::lsp {

Result<json> lsp_detect(const host::Invocation& inv);
Result<json> lsp_resolve_root_command(const host::Invocation& inv);

// Spawns, sends and kills wait on processes and pipes (a kill waits for a blocked write to
// fail), so they run on the pool; the pid is a state read.
inline constexpr std::array<host::CommandRow, 7> kLspCommands{{
    {"lsp_detect", host::Placement::Pool, host::answer<lsp_detect>},
    {"lsp_host_pid", host::Placement::Inline, host::answer<lsp_host_pid>},
    {"lsp_install", host::Placement::Task, lsp_install, "onEvent"},
    {"lsp_kill", host::Placement::Pool, host::answer<lsp_kill>},
    {"lsp_resolve_root", host::Placement::Pool, host::answer<lsp_resolve_root_command>},
    {"lsp_send", host::Placement::Arrival, host::answer<lsp_send>},
    {"lsp_spawn", host::Placement::Pool, host::answer<lsp_spawn>, "onMessage,onExit"},
}};

}  // namespace torvanel::lsp
