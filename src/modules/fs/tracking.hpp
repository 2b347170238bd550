#pragma once
// Per-session logs of the file changes the program itself makes: the page starts a log for a
// session id, every successful write, create, rename or delete made by the file commands and
// by the agent's file tools is appended to every open log, and the page reads the log back.
// Changes made by other programs are not seen here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::fs {

// Raised after every successful save by the page and by the agent.
inline constexpr std::string_view kFileWrittenEvent = "fs:file-written";

struct ChangeRecord {
  std::string path;             // host path, slash form
  std::string op;               // "write", "create", "delete" or "rename"
  std::uint64_t timestamp = 0;  // ms since 1970-01-01 UTC
};
ordered_json to_json(const ChangeRecord& record);

// One table for the whole process: the recording reaches it from file commands and agent
// tools that carry no handle to any state.
struct TrackedChanges {
  std::shared_mutex mutex;
  std::map<std::string, std::vector<ChangeRecord>, std::less<>> sessions;  // a session is tracked while it has an entry
};
TrackedChanges& tracked_changes();

// Appends {path, op, now} to the log of every tracked session; does nothing when none is
// tracked. Call only after the operation succeeded.
void record_tracked_change(const std::filesystem::path& path, std::string_view op);

// What the agent's file-writing tools call after a successful write: records "write", then,
// with a host, raises "fs:file-written" {"path": slash form, "source": "agent"}.
void agent_file_written(host::Host* host, const std::filesystem::path& path);

Result<json> fs_track_start(const host::Invocation& inv);
Result<ordered_json> fs_track_stop(const host::Invocation& inv);
Result<ordered_json> fs_track_get_changed(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> kTrackCommands{{
    {"fs_track_get_changed", host::Placement::Inline, host::answer<fs_track_get_changed>},
    {"fs_track_start", host::Placement::Inline, host::answer<fs_track_start>},
    {"fs_track_stop", host::Placement::Inline, host::answer<fs_track_stop>},
}};

}  // namespace torvanel::fs
