#pragma once
// The harness telemetry store, shared through HarnessState. It starts empty and without a
// file; it is loaded before each turn by its owner, which adds the events and operations.
#include <filesystem>
#include <mutex>
#include <optional>

namespace torvanel::harness {

struct TelemetryStore {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;  // the file the events were loaded from
};

}  // namespace torvanel::harness
