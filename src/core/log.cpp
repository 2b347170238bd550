#include "core/log.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/app_dirs.hpp"

namespace torvanel::log {

namespace {
struct Shared {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::info;
  bool file_added = false;
  // Every logger made here stays alive until the process ends. A thread that took a copy and
  // ended unjoined (a client torn down on its own reader thread detaches it) then never races
  // spdlog's registry freeing that logger at exit.
  std::vector<std::shared_ptr<spdlog::logger>> kept;

  Shared() {
    // Standard error keeps standard output clean for the one-shot modes and torvanel-call.
    sinks->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  }
};

Shared& shared() {
  static Shared* s = new Shared();  // never destroyed: loggers may log during exit
  return *s;
}
}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& s = shared();
  std::string name(target);
  std::lock_guard lock(s.mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, s.sinks);
  logger->set_level(s.level);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  spdlog::register_logger(logger);
  s.kept.push_back(logger);
  return logger;
}

void init_file_logging() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.file_added) return;
  std::error_code ec;
  auto dir = app_dirs::log_dir();
  std::filesystem::create_directories(dir, ec);
  try {
    auto file =
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / "torvanel.log").string(), 10 * 1024 * 1024, 3);
    s.sinks->add_sink(file);
    s.file_added = true;
  } catch (const std::exception& e) {
    fmt::print(stderr, "warning: log file unavailable: {}\n", e.what());
  }
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { shared().sinks->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { shared().sinks->remove_sink(sink); }

void set_level(spdlog::level::level_enum level) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

}  // namespace torvanel::log
