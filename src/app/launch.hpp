#pragma once
// Launch facts: the folder and files named on the command line, and the headless flag,
// registered as shared states and handed to the front end once.
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::app {

struct LaunchFacts {
  std::optional<std::string> dir;
  std::vector<std::string> files;
};

// Walks the arguments after the program name: options are skipped, every other argument is
// resolved to its canonical absolute path (links followed; missing paths skipped). The first
// entry decides the folder: the first folder, or the parent of the first file; every
// existing file is listed in order.
LaunchFacts compute_launch_facts(std::span<const std::string> args_after_program);

struct LaunchDir {
  static constexpr std::string_view kStateName = "LaunchDir";
  std::mutex mutex;
  std::optional<std::string> value;
};

struct LaunchFiles {
  static constexpr std::string_view kStateName = "LaunchFiles";
  std::mutex mutex;
  std::vector<std::string> value;
};

struct HeadlessMode {
  static constexpr std::string_view kStateName = "HeadlessMode";
  explicit HeadlessMode(bool v) : value(v) {}
  const bool value;
};

}  // namespace torvanel::app
