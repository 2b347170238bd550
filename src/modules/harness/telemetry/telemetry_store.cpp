#include "modules/harness/telemetry/telemetry_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/store_lock.hpp"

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

std::optional<fs::path> bound_file(TelemetryStore& store) {
  std::lock_guard lock(store.file_mutex);
  return store.file;
}

// The file's events, or none when it is missing (an error when it does not read).
Result<std::optional<std::vector<TelemetryEvent>>> read_events_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<std::vector<TelemetryEvent>>();
  auto text = TRY(read_file_limited(file, kMaxTelemetryFileBytes));
  return std::optional<std::vector<TelemetryEvent>>(TRY(parse_telemetry_file(text)));
}

// Takes in the bound file when it is no longer the one last read or written (another process
// saved): its events replace the list. A damaged file leaves the list as it is, to be set
// aside by the next write. Under the write mutex; the stamp is taken before the read, so a
// file replaced meanwhile is read again.
void refresh_from_file(TelemetryStore& store, const fs::path& file) {
  if (!store.file_stamp.changed(file)) return;
  store.file_stamp.take(file);
  auto events = read_events_file(file);
  if (!events) {
    std::lock_guard lock(store.file_mutex);
    if (store.file == file) store.set_aside = true;
    return;
  }
  std::vector<StoredTelemetryEvent> list;
  if (*events) {
    list.reserve((*events)->size());
    for (auto& e : **events) list.push_back(stored(std::move(e)));
  }
  std::lock_guard lock(store.mutex);
  store.events = std::move(list);
  ++store.generation;
}

// `edit` applied (under the list lock) to the events as the bound file holds them now, and
// the file rewritten, all under its store lock; unbound, only the list changes. A change that
// is not saved is not kept: the next change reads the file again.
template <class Edit>
Status change_telemetry(TelemetryStore& store, Edit&& edit) {
  const auto file = bound_file(store);
  if (!file) {
    std::lock_guard lock(store.mutex);
    edit();
    ++store.generation;
    return ok();
  }
  std::lock_guard write(store.write_mutex);
  auto locked = StoreLock::acquire(*file);
  if (!locked) return fail(fmt::format("could not save telemetry: {}", locked.error()));
  refresh_from_file(store, *file);
  EventTexts copy;  // the texts only: a copy under the lock stays cheap
  {
    std::lock_guard lock(store.mutex);
    edit();
    ++store.generation;
    copy.reserve(store.events.size());
    for (const auto& e : store.events) copy.push_back(e.text);
  }
  bool set_aside = false;
  {
    std::lock_guard lock(store.file_mutex);
    set_aside = std::exchange(store.set_aside, false);
  }
  std::error_code ec;
  if (set_aside && fs::exists(*file, ec)) (void)quarantine_corrupt(*file);
  auto written = write_file_atomic(*file, file_text(copy), {.mode = 0600, .parents = ParentFolders::CreatePrivate});
  if (!written) {
    store.file_stamp.clear();
    return fail(fmt::format("could not save telemetry: {}", written.error()));
  }
  store.file_stamp.take(*file);
  return ok();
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

Status record_telemetry_event(TelemetryStore& store, TelemetryEvent event) {
  StoredTelemetryEvent entry = stored(std::move(event));
  return change_telemetry(store, [&] {
    store.events.push_back(std::move(entry));
    keep_newest(store.events);
  });
}

void load_telemetry_store(TelemetryStore& store, std::optional<fs::path> file) {
  if (!file) {
    const fs::path dir = app_dirs::data_dir();
    if (dir.empty()) return;
    (void)create_folders(dir, 0700);
    file = dir / kTelemetryFileName;
  }
  std::lock_guard write(store.write_mutex);
  bool bound = false;
  {
    std::lock_guard lock(store.file_mutex);
    bound = store.file == file;
    if (!bound) {
      store.file = file;
      store.set_aside = false;
    }
  }
  // Bound already: only what another process saved since is taken in.
  if (bound) return refresh_from_file(store, *file);
  store.file_stamp.take(*file);
  auto read = read_events_file(*file);
  if (read && !*read) return;
  if (!read) {
    std::lock_guard lock(store.file_mutex);
    if (store.file == file) store.set_aside = true;
    return;
  }
  std::vector<TelemetryEvent>& events = **read;
  std::vector<StoredTelemetryEvent> merged;
  merged.reserve(events.size());
  for (auto& e : events) merged.push_back(stored(std::move(e)));
  std::lock_guard lock(store.mutex);
  for (auto& e : store.events) merged.push_back(std::move(e));
  std::stable_sort(merged.begin(), merged.end(), [](const StoredTelemetryEvent& a, const StoredTelemetryEvent& b) {
    return telemetry_timestamp(a.event) < telemetry_timestamp(b.event);
  });
  keep_newest(merged);
  store.events = std::move(merged);
  ++store.generation;
}

Status clear_telemetry(TelemetryStore& store) {
  return change_telemetry(store, [&] { store.events.clear(); });
}

std::vector<TelemetryEvent> telemetry_events(TelemetryStore& store) {
  std::lock_guard lock(store.mutex);
  std::vector<TelemetryEvent> out;
  out.reserve(store.events.size());
  for (const auto& e : store.events) out.push_back(e.event);
  return out;
}

}  // namespace torvanel::harness
