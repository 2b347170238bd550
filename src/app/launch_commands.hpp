#pragma once
// get_launch_dir, get_launch_files, is_headless_mode: the start-up facts, each handed out
// once (the first caller takes the folder and the files; later calls get null and []).
// open_new_window: one more window on the same page, created hidden (its page shows it).
#include <array>

#include "host/command.hpp"
#include "host/host.hpp"
#include "host/window.hpp"

namespace torvanel::app {

Result<json> get_launch_dir(const host::Invocation& inv);
Result<json> get_launch_files(const host::Invocation& inv);
Result<json> is_headless_mode(const host::Invocation& inv);
Result<json> open_new_window(const host::Invocation& inv);

// The settings of the n-th extra window ("main-<n>").
host::WindowSpec extra_window_spec(std::uint64_t n);

// From now on the page of window `label` may use the microphone and read the clipboard
// without a prompt; other requests keep the web view's default handling. Failures are not
// reported: the window keeps the default handling.
void grant_webview_permissions(host::Host& host, const std::string& label);

inline constexpr std::array<host::CommandRow, 4> kLaunchCommands{{
    {"get_launch_dir", host::Placement::Inline, host::answer<get_launch_dir>},
    {"get_launch_files", host::Placement::Inline, host::answer<get_launch_files>},
    {"is_headless_mode", host::Placement::Inline, host::answer<is_headless_mode>},
    {"open_new_window", host::Placement::Pool, host::answer<open_new_window>},
}};

}  // namespace torvanel::app
