#include "modules/harness/telemetry/telemetry_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTelemetryFileName = "harness-telemetry.json";
// A file of 500 events is far below this; anything larger is not ours.
constexpr std::size_t kMaxTelemetryFileBytes = 64 * 1024 * 1024;

template <class T>
void keep_newest(std::vector<T>& events) {
  if (events.size() > kMaxTelemetryEvents)
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - kMaxTelemetryEvents));
}

Result<std::vector<TelemetryEvent>> parse_telemetry_file(std::string_view text) {
  auto value = TRY(parse_json_strict(text));
  if (!value.is_array()) return fail(jsonread::invalid_type(value, "a sequence"));
  std::vector<TelemetryEvent> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(TRY(read_telemetry_event(item)));
  return out;
}

// Writes `events` (the list at `generation`) to the bound file unless a newer list is already
// there. Every failure is absorbed: the list in memory stays right and the next write retries.
StoredTelemetryEvent stored(TelemetryEvent event) {
  auto text = std::make_shared<const std::string>(dump_json(to_json(event)));
  return {std::move(event), std::move(text)};
}

using EventTexts = std::vector<std::shared_ptr<const std::string>>;

std::string file_text(const EventTexts& events) {
  std::size_t size = 2;
  for (const auto& e : events) size += e->size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& e : events) {
    if (out.size() > 1) out += ',';
    out += *e;
  }
  out += ']';
  return out;
}

void write_bound_file(TelemetryStore& store, const EventTexts& events, std::uint64_t generation) {
  std::optional<fs::path> file;
  bool set_aside = false;
  {
    std::lock_guard lock(store.file_mutex);
    file = store.file;
    set_aside = store.set_aside;
  }
  if (!file) return;
  std::lock_guard write(store.write_mutex);
  if (generation < store.written_generation) return;
  if (set_aside) {
    std::error_code ec;
    if (fs::exists(*file, ec)) (void)quarantine_corrupt(*file);
    std::lock_guard lock(store.file_mutex);
    if (store.file == file) store.set_aside = false;
  }
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (write_file_atomic(*file, file_text(events), {.mode = 0600})) store.written_generation = generation;
}

}  // namespace

std::uint64_t telemetry_timestamp(const TelemetryEvent& event) {
  return std::visit([](const auto& e) { return e.timestamp; }, event);
}

ordered_json to_json(const TelemetryEvent& event) {
  ordered_json out{{"type", kTelemetryTags[event.index()]}};
  std::visit([&](const auto& e) { out.update(jsonrecord::write(e)); }, event);
  if (const auto* index = std::get_if<IndexTelemetry>(&event); index && !index->timed_out) out.erase("timedOut");
  return out;
}

Result<TelemetryEvent> read_telemetry_event(const json& value) {
  if (!value.is_object()) return fail(jsonread::invalid_type(value, "internally tagged enum TelemetryEvent"));
  auto tag = value.find("type");
  if (tag == value.end()) return fail("missing field `type`");
  auto which = TRY(jsonread::read_variant(*tag, kTelemetryTags, "TelemetryEvent"));
  switch (which) {
    case 0: return TelemetryEvent(TRY(jsonrecord::read<EditTelemetry>(value)));
    case 1: return TelemetryEvent(TRY(jsonrecord::read<VerifyTelemetry>(value)));
    default: return TelemetryEvent(TRY(jsonrecord::read<IndexTelemetry>(value)));
  }
}

std::string telemetry_file_text(const std::vector<TelemetryEvent>& events) {
  ordered_json out = ordered_json::array();
  for (const auto& e : events) out.push_back(to_json(e));
  return dump_json(out);
}

std::string telemetry_event_id(TelemetryStore& store, std::string_view tag) {
  const auto seq = store.next_seq.fetch_add(1);
  return fmt::format("{}-{}-{}", tag, now_unix_ms(), seq);
}

void record_telemetry_event(TelemetryStore& store, TelemetryEvent event) {
  StoredTelemetryEvent entry = stored(std::move(event));
  EventTexts copy;  // the texts only: a copy under the lock stays cheap
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(store.mutex);
    store.events.push_back(std::move(entry));
    keep_newest(store.events);
    copy.reserve(store.events.size());
    for (const auto& e : store.events) copy.push_back(e.text);
    generation = ++store.generation;
  }
  write_bound_file(store, copy, generation);
}

void load_telemetry_store(TelemetryStore& store, std::optional<fs::path> file) {
  if (!file) {
    const fs::path dir = app_dirs::data_dir();
    if (dir.empty()) return;
    (void)create_folders(dir, 0700);
    file = dir / kTelemetryFileName;
  }
  {
    std::lock_guard lock(store.file_mutex);
    if (store.file == file) return;
    store.file = file;
    store.set_aside = false;
  }
  std::error_code ec;
  if (!fs::exists(*file, ec)) return;
  auto text = read_file_limited(*file, kMaxTelemetryFileBytes);
  auto events = text ? parse_telemetry_file(*text) : Result<std::vector<TelemetryEvent>>(fail(text.error()));
  if (!events) {
    std::lock_guard lock(store.file_mutex);
    if (store.file == file) store.set_aside = true;
    return;
  }
  std::vector<StoredTelemetryEvent> merged;
  merged.reserve(events->size());
  for (auto& e : *events) merged.push_back(stored(std::move(e)));
  std::lock_guard lock(store.mutex);
  for (auto& e : store.events) merged.push_back(std::move(e));
  std::stable_sort(merged.begin(), merged.end(), [](const StoredTelemetryEvent& a, const StoredTelemetryEvent& b) {
    return telemetry_timestamp(a.event) < telemetry_timestamp(b.event);
  });
  keep_newest(merged);
  store.events = std::move(merged);
  ++store.generation;
}

void clear_telemetry(TelemetryStore& store) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(store.mutex);
    store.events.clear();
    generation = ++store.generation;
  }
  write_bound_file(store, {}, generation);
}

std::vector<TelemetryEvent> telemetry_events(TelemetryStore& store) {
  std::lock_guard lock(store.mutex);
  std::vector<TelemetryEvent> out;
  out.reserve(store.events.size());
  for (const auto& e : store.events) out.push_back(e.event);
  return out;
}

}  // namespace torvanel::harness
