#pragma once
// The stores the agent tools share through HarnessState: spilled outputs, the repeated-call
// tracker and the images tool results queued for the next model request.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// The spill folder (set at turn start, init_spill_dir) and the full texts of spilled tool
// outputs by (session id, spill id), each behind its own lock.
struct SpillStore {
  std::mutex dir_mutex;
  std::optional<std::filesystem::path> dir;
  std::mutex texts_mutex;
  std::map<std::pair<std::string, std::string>, std::string> texts;
};

// Session id -> the last tool call made and how often in a row; its owner adds the map.
struct ToolRepeats {
  std::mutex mutex;
};

// Tool call id -> the images that call queued for the next model request.
struct ToolImageStore {
  std::mutex mutex;
  std::map<std::string, std::vector<ImageAttachment>> by_call;
};

}  // namespace torvanel::harness
