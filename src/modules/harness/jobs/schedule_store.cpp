/*
 * Keeps the schedule list in memory in step with schedules.json while several threads and
 * processes change it. Creating, cancelling and switching go through change_schedules, which takes
 * the write mutex, then the file's store lock, reads in what another process saved, and only then
 * runs the caller's edit under the list mutex and saves. The edit's boolean decides whether a save
 * happens; callers carry their real outcome out through captured variables.
 */
#include "modules/harness/jobs/schedule_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"
#include "modules/harness/jobs/store_file.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[schedule]";

// The value when it holds anything but white space.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  // Trimming is only the test: " a " comes back with its spaces, while a value of spaces alone
  // counts as absent.
  if (!text || trim_whitespace(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<fs::path> schedules_file_path(ScheduleStore& store) {
  std::lock_guard lock(store.dir_mutex);
  if (!store.dir) return std::nullopt;
  return *store.dir / "schedules.json";
}

namespace {

// Reads schedules.json into the list when another process saved it since this one last read
// or wrote it; a missing or damaged file is an empty list. Under the write mutex.
void refresh_schedules(ScheduleStore& store, const fs::path& path) {
  std::vector<ScheduleRecord> loaded;
  const bool reread =
      reread_store_file(store.file_stamp, path, kScheduleLogTarget, kTag, [&](std::string_view text) -> Status {
        // The parse runs without the list lock and assigns only on success, so one bad record
        // leaves `loaded` empty.
        loaded = TRY(parse_schedule_file(text));
        return ok();
      });
  // False means the stamp still matches or was never taken, and the list must stay; true with a
  // missing or damaged file goes on to replace it with an empty one.
  if (!reread) return;
  std::lock_guard lock(store.mutex);
  store.schedules = std::move(loaded);
}

}  // namespace

Status change_schedules(ScheduleStore& store, const std::function<bool(std::vector<ScheduleRecord>&)>& edit) {
  auto path = schedules_file_path(store);
  std::lock_guard write(store.write_mutex);
  if (!path) {
    std::lock_guard lock(store.mutex);
    (void)edit(store.schedules);
    return ok();
  }
  auto locked = StoreLock::acquire(*path);
  if (!locked) {
    log::get(kScheduleLogTarget)->warn("{} could not persist registry: {}", kTag, locked.error());
    return fail(fmt::format("could not save schedules: {}", locked.error()));
  }
  // Must come before the edit: the save rewrites the whole file, so editing a stale list would
  // erase what another process added.
  refresh_schedules(store, *path);
  ordered_json list;
  {
    std::lock_guard lock(store.mutex);
    // An edit answering false skips the save and nothing undoes what it did, so it may answer
    // false only when it left the list alone. The JSON copy is made under the same lock, which
    // lets the file write below run without it.
    if (!edit(store.schedules)) return ok();
    list = jsonrecord::write(store.schedules);
  }
  // A successful save is stamped before the store lock goes, so the next refresh does not take
  // this process's own write for another's.
  auto saved = save_store_file(*path, list, kScheduleLogTarget, kTag);
  // A change that was not saved is not kept: the next call reads the file again.
  if (saved) store.file_stamp.take(*path);
  else store.file_stamp.clear();
  if (!saved) return fail(fmt::format("could not save schedules: {}", saved.error()));
  return ok();
}

Status persist_schedules(ScheduleStore& store) {
  return change_schedules(store, [](std::vector<ScheduleRecord>&) { return true; });
}

void refresh_schedules(ScheduleStore& store) {
  auto path = schedules_file_path(store);
  if (!path) return;
  std::lock_guard write(store.write_mutex);
  refresh_schedules(store, *path);
}

Result<ScheduleRecord> create_schedule(ScheduleStore& store, const ScheduleInput& input, std::uint64_t now) {
  std::string_view prompt = trim_whitespace(input.prompt);
  if (prompt.empty()) return fail(std::string(kNeedsPrompt));
  if (input.every_secs && *input.every_secs < kMinEverySecs)
    return fail(fmt::format("`everySecs` must be at least {}.", kMinEverySecs));

  ScheduleRecord record;
  // An explicit time wins over a delay. With now = 1000000 and a delay of 90 s, run_at is 1000000
  // + 90 * 1000 = 1090000; a huge delay stops at the largest value instead of wrapping round to an
  // early time.
  if (input.run_at) record.run_at = *input.run_at;
  else if (input.delay_secs) record.run_at = saturating_add(now, saturating_mul(*input.delay_secs, 1000));
  else record.run_at = now;
  record.session_id = non_blank(input.session_id).value_or("scheduled");
  record.model_id = non_blank(input.model_id);
  record.bot_id = non_blank(input.bot_id);
  record.workspace_root = non_blank(input.workspace_root);
  record.enabled = input.enabled.value_or(true);
  record.every_secs = input.every_secs;
  record.prompt = std::string(prompt);
  if (input.from_control_plane) record.from_control_plane = true;
  // Tells a refusal from a success: change_schedules answers ok for both, since an edit returning
  // false is no error.
  bool full = false;
  TRY_STATUS(change_schedules(store, [&](std::vector<ScheduleRecord>& schedules) {
    // A full list refuses the new one: dropping the oldest would lose a schedule its owner
    // was told was kept.
    if (schedules.size() >= kMaxSchedules) return !(full = true);
    // The sequence is this process's own; another process may have used the same number in
    // the same millisecond, so an id the list holds is skipped.
    do {
      // fetch_add returns the old count, so with now = 1000 a fresh store tries sched-1000-1, then
      // sched-1000-2 if the first is held.
      record.id = fmt::format("sched-{}-{}", now, store.seq.fetch_add(1, std::memory_order_relaxed) + 1);
    } while (
        std::any_of(schedules.begin(), schedules.end(), [&](const ScheduleRecord& r) { return r.id == record.id; }));
    schedules.push_back(record);
    return true;
  }));
  if (full)
    return fail(fmt::format("There are already {} schedules; cancel one before creating another.", kMaxSchedules));
  return record;
}

Result<bool> cancel_schedule(ScheduleStore& store, std::string_view id) {
  std::size_t removed = 0;
  TRY_STATUS(change_schedules(store, [&](std::vector<ScheduleRecord>& schedules) {
    removed = std::erase_if(schedules, [&](const ScheduleRecord& r) { return r.id == id; });
    return removed > 0;
  }));
  return removed > 0;
}

Result<bool> set_schedule_enabled(ScheduleStore& store, std::string_view id, bool enabled) {
  bool found = false;
  TRY_STATUS(change_schedules(store, [&](std::vector<ScheduleRecord>& schedules) {
    auto it = std::find_if(schedules.begin(), schedules.end(), [&](const ScheduleRecord& r) { return r.id == id; });
    if (it == schedules.end()) return false;
    it->enabled = enabled;
    found = true;
    return true;
  }));
  return found;
}

std::vector<ScheduleRecord> list_schedules(ScheduleStore& store) {
  refresh_schedules(store);
  std::vector<ScheduleRecord> out;
  {
    std::lock_guard lock(store.mutex);
    out = store.schedules;
  }
  // Ids compare as text: at equal run_at, sched-5-10 comes before sched-5-9.
  std::stable_sort(out.begin(), out.end(), [](const ScheduleRecord& a, const ScheduleRecord& b) {
    if (a.run_at != b.run_at) return a.run_at < b.run_at;
    return a.id < b.id;
  });
  return out;
}

json schedule_record_to_json(const ScheduleRecord& record) { return json(jsonrecord::write(record)); }

json schedules_to_json(const std::vector<ScheduleRecord>& records) {
  json list = json::array();
  for (const auto& r : records) list.push_back(schedule_record_to_json(r));
  return list;
}

Result<std::vector<ScheduleRecord>> parse_schedule_file(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  return read_record_array<ScheduleRecord>(value);
}

}  // namespace torvanel::harness
