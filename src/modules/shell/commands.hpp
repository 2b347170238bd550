#pragma once
// The shell commands outside terminals: one-shot runs, persistent sessions and background
// shells.
#include <array>

#include "host/command.hpp"

namespace torvanel::shell {

void shell_run_command(host::Invocation&& inv);
Result<ordered_json> shell_session_open(const host::Invocation& inv);
void shell_session_run(host::Invocation&& inv);
Result<json> shell_session_close(const host::Invocation& inv);
Result<ordered_json> shell_bg_spawn(const host::Invocation& inv);
Result<ordered_json> shell_bg_logs(const host::Invocation& inv);
Result<json> shell_bg_kill(const host::Invocation& inv);
Result<ordered_json> shell_bg_list(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 8> shell_commands{{
    {"shell_bg_kill", host::CommandKind::Sync, host::answer<shell_bg_kill>},
    {"shell_bg_list", host::CommandKind::Sync, host::answer<shell_bg_list>},
    {"shell_bg_logs", host::CommandKind::Sync, host::answer<shell_bg_logs>},
    {"shell_bg_spawn", host::CommandKind::Sync, host::answer<shell_bg_spawn>},
    {"shell_run_command", host::CommandKind::Async, shell_run_command},
    {"shell_session_close", host::CommandKind::Sync, host::answer<shell_session_close>},
    {"shell_session_open", host::CommandKind::Sync, host::answer<shell_session_open>},
    {"shell_session_run", host::CommandKind::Async, shell_session_run},
}};

}  // namespace torvanel::shell
