#pragma once
// The logging facade. Loggers are named by module-path targets
// ("torvanel_lib::modules::pty::session") and share one set of sinks: standard output and,
// once init_file_logging() ran, the log file in the application's log folder. Level Info.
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
