#pragma once
// Schedules: prompts the harness runs later as agent turns, once or at a fixed interval.
// The store keeps at most 200 (a create past them is refused), rewrites schedules.json after every change, and is
// shared by the commands, the agent's tools, the control plane and the runner thread, and with other processes on the
// same home: every change is applied to the file as it is on disk, under the file's store lock, and a change that
// cannot be saved is an error.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::harness {

// A request for a new schedule; every field optional.
struct ScheduleInput {
  std::string prompt;  // absent: empty, which creation refuses
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> run_at;      // ms since the epoch
  std::optional<std::uint64_t> delay_secs;  // used when runAt is absent
  std::optional<std::uint64_t> every_secs;  // absent: one-shot
  std::optional<std::string> model_id;
  std::optional<std::string> bot_id;
  std::optional<std::string> workspace_root;
  std::optional<bool> enabled;  // absent: true
  // Set by the control plane's route (and by a turn it started), never read from a request:
  // the schedule's turns then run as the control plane's own.
  bool from_control_plane = false;
};

struct ScheduleRecord {
  std::string id;          // "sched-<ms>-<seq>"
  std::string session_id;  // "scheduled" when the request named none
  std::string prompt;      // trimmed, never empty
  std::uint64_t run_at = 0;
  std::optional<std::uint64_t> every_secs;
  bool enabled = true;
  std::optional<std::uint64_t> last_run_at;
  std::optional<std::string> model_id;
  std::optional<std::string> bot_id;
  std::optional<std::string> workspace_root;
  std::uint64_t runs = 0;
  // true when created over the control plane; otherwise empty, and no key in the file
  std::optional<bool> from_control_plane;
};

// "prompt" absent reads empty, but null is refused; the other keys read null as absent.
constexpr auto json_fields(jsonrecord::Of<ScheduleInput> r) {
  using R = ScheduleInput;
  return r.table("ScheduleInput", r.given("prompt", &R::prompt), r.field("sessionId", &R::session_id),
                 r.field("runAt", &R::run_at), r.field("delaySecs", &R::delay_secs),
                 r.field("everySecs", &R::every_secs), r.field("modelId", &R::model_id), r.field("botId", &R::bot_id),
                 r.field("workspaceRoot", &R::workspace_root), r.field("enabled", &R::enabled));
}

// id, sessionId, prompt, runAt and enabled are required; runs may be absent (0) but not
// null; the optional keys read null as absent.
constexpr auto json_fields(jsonrecord::Of<ScheduleRecord> r) {
  using R = ScheduleRecord;
  return r.table("ScheduleRecord", r.field("id", &R::id), r.field("sessionId", &R::session_id),
                 r.field("prompt", &R::prompt), r.field("runAt", &R::run_at), r.field("everySecs", &R::every_secs),
                 r.field("enabled", &R::enabled), r.field("lastRunAt", &R::last_run_at),
                 r.field("modelId", &R::model_id), r.field("botId", &R::bot_id),
                 r.field("workspaceRoot", &R::workspace_root), r.given("runs", &R::runs),
                 r.field("fromControlPlane", &R::from_control_plane));
}

inline constexpr std::size_t kMaxSchedules = 200;
inline constexpr std::uint64_t kMinEverySecs = 30;
inline constexpr std::string_view kNeedsPrompt = "A schedule needs a prompt.";

struct ScheduleStore {
  std::mutex mutex;  // the list, in insertion order
  std::vector<ScheduleRecord> schedules;
  std::mutex dir_mutex;  // the folder; never held with the list lock
  std::optional<std::filesystem::path> dir;
  // Held by a change from reading the file to the rename; the store lock inside it.
  std::mutex write_mutex;
  StoreStamp file_stamp;  // schedules.json as last read or written (under write_mutex)
  std::atomic<std::uint64_t> seq{0};
  // Set while the runner handles one schedule, so two ticks never overlap.
  std::atomic<bool> firing{false};
};

Result<ScheduleRecord> create_schedule(ScheduleStore& store, const ScheduleInput& input, std::uint64_t now);
// Removes every schedule with that id; false when none had it.
Result<bool> cancel_schedule(ScheduleStore& store, std::string_view id);
// Sets `enabled` of the first schedule with that id; false when none.
Result<bool> set_schedule_enabled(ScheduleStore& store, std::string_view id, bool enabled);
// By runAt, then id (byte-wise), stable; read again first when another process saved.
std::vector<ScheduleRecord> list_schedules(ScheduleStore& store);
json schedule_record_to_json(const ScheduleRecord& record);
json schedules_to_json(const std::vector<ScheduleRecord>& records);
// `edit` applied (under the list lock) to the list as schedules.json holds it now, then saved
// when it answers true, all under the file's store lock; without a folder only the list
// changes. A failure to lock or save is "could not save schedules: ..." and the change is not
// kept.
Status change_schedules(ScheduleStore& store, const std::function<bool(std::vector<ScheduleRecord>&)>& edit);
Status persist_schedules(ScheduleStore& store);
// Reads schedules.json again when another process saved it since.
void refresh_schedules(ScheduleStore& store);
std::optional<std::filesystem::path> schedules_file_path(ScheduleStore& store);

// A whole schedules.json, read strictly.
Result<std::vector<ScheduleRecord>> parse_schedule_file(std::string_view text);

}  // namespace torvanel::harness
