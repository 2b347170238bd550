/*
 * Keeps the per-session change logs and answers the three commands that open, close and read them.
 * Writers append under an exclusive lock on the one process-wide table; a command takes its log
 * out or copies it under the lock, but builds the JSON after releasing it. A log grows until its
 * session is stopped or started again, and reading does not shorten it.
 */
#include "modules/fs/tracking.hpp"

#include <mutex>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/path_text.hpp"
#include "host/host.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

constexpr auto json_fields(jsonrecord::Of<ChangeRecord> r) {
  return r.table("ChangeRecord", r.field("path", &ChangeRecord::path), r.field("op", &ChangeRecord::op),
                 r.field("timestamp", &ChangeRecord::timestamp));
}

ordered_json to_json(const ChangeRecord& record) { return jsonrecord::write(record); }

TrackedChanges& tracked_changes() {
  static TrackedChanges table;
  return table;
}

void record_tracked_change(const std::filesystem::path& path, std::string_view op) {
  auto& table = tracked_changes();
  std::unique_lock lock(table.mutex);
  if (table.sessions.empty()) return;
  const std::int64_t now = now_unix_ms();
  // A clock set before 1970 gives a negative time, which the cast would turn into a huge number,
  // so -5 is stored as 0.
  const ChangeRecord record{path_to_slash_string(path), std::string(op), now < 0 ? 0 : static_cast<std::uint64_t>(now)};
  for (auto& [session, records] : table.sessions) records.push_back(record);
}

void agent_file_written(host::Host* host, const std::filesystem::path& path) {
  // Recorded first, and the table's lock is free again before the event goes out, so a listener
  // can read the log and find this write.
  record_tracked_change(path, "write");
  if (host) host->emit(kFileWrittenEvent, ordered_json{{"path", path_to_slash_string(path)}, {"source", "agent"}});
}

Result<json> fs_track_start(const host::Invocation& inv) {
  auto session = TRY(inv.arg<std::string>("sessionId"));
  auto& table = tracked_changes();
  std::unique_lock lock(table.mutex);
  // Starting a session that is already tracked empties its log.
  table.sessions.insert_or_assign(std::move(session), std::vector<ChangeRecord>{});
  return json(nullptr);
}

Result<ordered_json> fs_track_stop(const host::Invocation& inv) {
  auto session = TRY(inv.arg<std::string>("sessionId"));
  std::vector<ChangeRecord> removed;
  {
    auto& table = tracked_changes();
    std::unique_lock lock(table.mutex);
    // An unknown session leaves the list empty and is not an error.
    if (auto node = table.sessions.extract(session)) removed = std::move(node.mapped());
  }
  return jsonrecord::write(removed);
}

Result<ordered_json> fs_track_get_changed(const host::Invocation& inv) {
  auto session = TRY(inv.arg<std::string>("sessionId"));
  std::vector<ChangeRecord> copy;
  {
    auto& table = tracked_changes();
    std::shared_lock lock(table.mutex);
    if (auto it = table.sessions.find(session); it != table.sessions.end()) copy = it->second;
  }
  return jsonrecord::write(copy);
}

}  // namespace torvanel::fs
