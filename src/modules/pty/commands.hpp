#pragma once
// The terminal commands: open, type, resize, close, close the calling window's terminals, the
// foreground checks, the default shell's name, the installed shells, and a WSL home.
#include <array>

#include "host/command.hpp"
#include "modules/pty/wsl.hpp"

namespace torvanel::pty {

Result<json> pty_open(const host::Invocation& inv);
Result<json> pty_write(const host::Invocation& inv);
Result<json> pty_resize(const host::Invocation& inv);
Result<json> pty_close(const host::Invocation& inv);
Result<json> pty_close_all(const host::Invocation& inv);
Result<json> pty_has_foreground_job(const host::Invocation& inv);
Result<json> pty_has_foreground_process(const host::Invocation& inv);
Result<json> pty_shell_name(const host::Invocation& inv);
Result<ordered_json> pty_list_shells(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 10> kPtyCommands{{
    {"pty_close", host::Placement::Inline, host::answer<pty_close>},
    {"pty_close_all", host::Placement::Inline, host::answer<pty_close_all>},
    {"pty_has_foreground_job", host::Placement::Inline, host::answer<pty_has_foreground_job>},
    {"pty_has_foreground_process", host::Placement::Inline, host::answer<pty_has_foreground_process>},
    {"pty_list_shells", host::Placement::Pool, host::answer<pty_list_shells>},
    {"pty_open", host::Placement::Pool, host::answer<pty_open>, "onData,onExit"},
    {"pty_resize", host::Placement::Inline, host::answer<pty_resize>},
    {"pty_shell_name", host::Placement::Pool, host::answer<pty_shell_name>},
    {"pty_write", host::Placement::Inline, host::answer<pty_write>},
    {"wsl_home", host::Placement::Inline, host::answer<wsl_home>},
}};

}  // namespace torvanel::pty
