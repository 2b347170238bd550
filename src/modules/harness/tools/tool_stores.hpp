#pragma once
// The stores the agent tools share through HarnessState: spilled outputs, the repeated-call
// tracker, the images tool results queued for the next model request and the owners of
// background commands.
#include <cstdint>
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

// The last tool call a session made (name as judged, compact argument text) and how many
// times in a row it was made.
struct ToolRepeat {
  std::string tool;
  std::string arguments;
  std::uint64_t count = 0;
};

// Session id -> its last tool call, for the gate's repeated-call reminder.
struct ToolRepeats {
  std::mutex mutex;
  std::map<std::string, ToolRepeat, std::less<>> by_session;
};

// Tool call id -> the images that call queued for the next model request.
struct ToolImageStore {
  std::mutex mutex;
  std::map<std::string, std::vector<ImageAttachment>> by_call;
};

// Background command handle -> the session whose tool call started it. The shell state holds
// every background command of the program; the agent's command tools reach only those of
// their own session.
struct BackgroundOwners {
  std::mutex mutex;
  std::map<std::uint32_t, std::string> session_of;
};

}  // namespace torvanel::harness
