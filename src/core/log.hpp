#pragma once
// The logging facade. Loggers are named by module-path targets after the folder the code lives
// in: "torvanel_lib::modules::<area>[::<unit>]" for src/modules/<area> ("...::pty::session"),
// "torvanel_lib::<core|host|app>::..." for the layers below and above. A few targets are fixed
// names that log readers filter on and stay as they are: "torvanel_lib" (start-up), "webview"
// (the page's own lines), and the older paths of the snapshot store, the checkpoint store and
// the sign-in loopback (kSnapshotLogTarget, kCheckpointLogTarget, kLoopbackLogTarget).
// All loggers share one set of sinks: standard output and, once init_file_logging() ran, the
// log file in the application's log folder. Level Info.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace torvanel::log {

// The logger of one target, created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds the rotating log file "torvanel.log" in app_dirs::log_dir(); failures only warn.
void init_file_logging();

// Test seams: capture everything that any logger writes, and change the level of all loggers.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void set_level(spdlog::level::level_enum level);

}  // namespace torvanel::log
