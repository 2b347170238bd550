#pragma once
// The registry of agent sessions (root sessions and their subagents, with their inboxes),
// shared through HarnessState: one lock around the harness data folder (set once,
// init_harness_dir) and the registry. Its owner adds the entries and operations.
#include <filesystem>
#include <mutex>
#include <optional>

namespace torvanel::harness {

struct SubagentRegistry {
  std::mutex mutex;
  std::optional<std::filesystem::path> harness_dir;
};

}  // namespace torvanel::harness
