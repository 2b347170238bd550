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

inline constexpr std::array<host::CommandRow, 8> kShellCommands{{
    {"shell_bg_kill", host::Placement::Inline, host::answer<shell_bg_kill>},
    {"shell_bg_list", host::Placement::Inline, host::answer<shell_bg_list>},
    {"shell_bg_logs", host::Placement::Inline, host::answer<shell_bg_logs>},
    {"shell_bg_spawn", host::Placement::Pool, host::answer<shell_bg_spawn>},
    {"shell_run_command", host::Placement::Task, shell_run_command},
    {"shell_session_close", host::Placement::Pool, host::answer<shell_session_close>},
    {"shell_session_open", host::Placement::Pool, host::answer<shell_session_open>},
    {"shell_session_run", host::Placement::Task, shell_session_run},
}};

}  // namespace torvanel::shell
