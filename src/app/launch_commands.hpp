#pragma once
// get_launch_dir, get_launch_files, is_headless_mode: the start-up facts, each handed out
// once (the first caller takes the folder and the files; later calls get null and []).
#include <array>

#include "host/command.hpp"

namespace torvanel::app {

Result<json> get_launch_dir(const host::Invocation& inv);
Result<json> get_launch_files(const host::Invocation& inv);
Result<json> is_headless_mode(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> launch_commands{{
    {"get_launch_dir", host::CommandKind::Sync, host::answer<get_launch_dir>},
    {"get_launch_files", host::CommandKind::Sync, host::answer<get_launch_files>},
    {"is_headless_mode", host::CommandKind::Sync, host::answer<is_headless_mode>},
}};

}  // namespace torvanel::app
