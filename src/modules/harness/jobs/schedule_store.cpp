#include "modules/harness/jobs/schedule_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/jobs/store_file.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[schedule]";

// The value when it holds anything but white space.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || trim_whitespace(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<fs::path> schedules_file_path(ScheduleStore& store) {
  std::lock_guard lock(store.dir_mutex);
  if (!store.dir) return std::nullopt;
  return *store.dir / "schedules.json";
}

void persist_schedules(ScheduleStore& store) {
  auto path = schedules_file_path(store);
  if (!path) return;
  std::lock_guard write(store.write_mutex);
  ordered_json list;
  {
    std::lock_guard lock(store.mutex);
    list = jsonrecord::write(store.schedules);
  }
  save_store_file(*path, list, kScheduleLogTarget, kTag);
}

Result<ScheduleRecord> create_schedule(ScheduleStore& store, const ScheduleInput& input, std::uint64_t now) {
  std::string_view prompt = trim_whitespace(input.prompt);
  if (prompt.empty()) return fail(std::string(kNeedsPrompt));
  if (input.every_secs && *input.every_secs < kMinEverySecs)
    return fail(fmt::format("`everySecs` must be at least {}.", kMinEverySecs));

  ScheduleRecord record;
  if (input.run_at) record.run_at = *input.run_at;
  else if (input.delay_secs) record.run_at = saturating_add(now, saturating_mul(*input.delay_secs, 1000));
  else record.run_at = now;
  record.id = fmt::format("sched-{}-{}", now, store.seq.fetch_add(1, std::memory_order_relaxed) + 1);
  record.session_id = non_blank(input.session_id).value_or("scheduled");
  record.model_id = non_blank(input.model_id);
  record.bot_id = non_blank(input.bot_id);
  record.workspace_root = non_blank(input.workspace_root);
  record.enabled = input.enabled.value_or(true);
  record.every_secs = input.every_secs;
  record.prompt = std::string(prompt);
  {
    std::lock_guard lock(store.mutex);
    store.schedules.push_back(record);
    if (store.schedules.size() > kMaxSchedules)
      store.schedules.erase(
          store.schedules.begin(),
          store.schedules.begin() + static_cast<std::ptrdiff_t>(store.schedules.size() - kMaxSchedules));
  }
  persist_schedules(store);
  return record;
}

bool cancel_schedule(ScheduleStore& store, std::string_view id) {
  std::size_t removed = 0;
  {
    std::lock_guard lock(store.mutex);
    removed = std::erase_if(store.schedules, [&](const ScheduleRecord& r) { return r.id == id; });
  }
  if (removed == 0) return false;
  persist_schedules(store);
  return true;
}

bool set_schedule_enabled(ScheduleStore& store, std::string_view id, bool enabled) {
  {
    std::lock_guard lock(store.mutex);
    auto it = std::find_if(store.schedules.begin(), store.schedules.end(),
                           [&](const ScheduleRecord& r) { return r.id == id; });
    if (it == store.schedules.end()) return false;
    it->enabled = enabled;
  }
  persist_schedules(store);
  return true;
}

std::vector<ScheduleRecord> list_schedules(ScheduleStore& store) {
  std::vector<ScheduleRecord> out;
  {
    std::lock_guard lock(store.mutex);
    out = store.schedules;
  }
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
