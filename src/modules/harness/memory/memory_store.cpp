#include "modules/harness/memory/memory_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"

namespace torvanel::harness {

namespace {

namespace fs = std::filesystem;

// Far above any real memory (1,500 items); a larger file is set aside rather than read.
constexpr std::size_t kMemoryFileLimit = 256u << 20;
constexpr double kDayMs = 86'400'000.0;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())); }

// Clamped to 0..1; a value that is not a number counts as none.
std::optional<double> clamped_importance(std::optional<double> importance) {
  if (!importance || std::isnan(*importance)) return std::nullopt;
  return std::clamp(*importance, 0.0, 1.0);
}

bool is_term_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool visible(const MemoryItem& item, std::optional<std::string_view> project_key,
             const std::map<std::string, bool>& opt_in) {
  if (item.scope == MemoryScope::Global) return true;
  if (project_key) return item.project_key == *project_key;
  auto it = opt_in.find(item.project_key);
  return it != opt_in.end() && it->second;
}

std::string searchable_text(const MemoryItem& item) {
  std::string text = item.title;
  text += ' ';
  text += item.content;
  text += ' ';
  for (std::size_t i = 0; i < item.tags.size(); ++i) {
    if (i) text += ' ';
    text += item.tags[i];
  }
  return text;
}

// Reads and parses the file at `path` into the store, under the file mutex the caller holds
// (and the store lock when it could be had). A missing file is an empty store.
void read_memory_file(MemoryStore& store, const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::lock_guard lock(store.mutex);
    store.items.clear();
    store.opt_in.clear();
    store.enabled = true;
    return;
  }
  auto text = read_file_limited(path, kMemoryFileLimit);
  Result<PersistedMemoryFile> parsed =
      text ? jsonrecord::parse<PersistedMemoryFile>(*text) : Result<PersistedMemoryFile>(fail(text.error()));
  if (!parsed) {
    // Starting empty is what the store does; the first save would then replace every memory
    // the user had, so the damaged file is kept beside it.
    auto moved = quarantine_corrupt(path);
    auto logger = log::get("torvanel_lib::modules::harness::memory");
    if (moved) {
      logger->warn("memory file {} is unreadable ({}); set aside as {}", path.string(), parsed.error(),
                   moved->string());
    } else {
      // Kept in place, so nothing may be saved over it: this process remembers in memory only,
      // and the next call tries again.
      logger->warn("memory file {} is unreadable ({}) and could not be set aside: {}", path.string(), parsed.error(),
                   moved.error());
      store.file.reset();
    }
    return;
  }
  std::lock_guard lock(store.mutex);
  store.items = std::move(parsed->items);
  store.opt_in = std::move(parsed->opt_in);
  store.enabled = parsed->enabled;
}

// Reads the file again when it is no longer the one last read or written (another process
// saved). Under the file mutex, and the store lock when it could be had.
void refresh_memory(MemoryStore& store, const fs::path& path) {
  if (!store.file_stamp.changed(path)) return;
  read_memory_file(store, path);
  if (store.file) store.file_stamp.take(path);
  else store.file_stamp.clear();
}

// Applies `edit` (under the store lock) to the memory as the file holds it now and saves it,
// all under the file's store lock; an edit that answers false changed nothing and writes
// nothing. Without a file the change stays in memory. A failed save is an error and the
// change is not kept: the next call reads the file again.
template <class Edit>
Status change_memory(MemoryStore& store, Edit&& edit) {
  std::lock_guard file_lock(store.file_mutex);
  if (!store.file) {
    std::lock_guard lock(store.mutex);
    (void)edit();
    return ok();
  }
  const fs::path path = *store.file;
  auto locked = StoreLock::acquire(path);
  if (!locked) return fail(fmt::format("could not save memory: {}", locked.error()));
  refresh_memory(store, path);
  std::string bytes;
  {
    std::lock_guard lock(store.mutex);
    if (!edit()) return ok();
    bytes = serialize_memory_file(PersistedMemoryFile{store.enabled, store.items, store.opt_in});
  }
  if (!store.file)
    return fail(fmt::format("could not save memory: {} is unreadable and could not be set aside", path.string()));
  auto written =
      write_file_atomic(path, bytes, AtomicWriteOptions{.mode = 0600, .parents = ParentFolders::CreatePrivate});
  if (!written) {
    store.file_stamp.clear();
    return fail(fmt::format("could not save memory: {}", written.error()));
  }
  store.file_stamp.take(path);
  return ok();
}

}  // namespace

std::string normalize_memory_text(std::string_view text) {
  std::string out;
  for (std::string_view piece : split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return ascii_lower(out);
}

std::string memory_identity_hash(std::string_view project_key, MemoryKind kind, std::string_view title,
                                 std::string_view content) {
  std::string identity = fmt::format("{}|\"{}\"|{}|{}", project_key, wire_name(kind), normalize_memory_text(title),
                                     normalize_memory_text(content));
  return sha256_hex(identity);
}

std::set<std::string> extract_memory_terms(std::string_view text) {
  std::set<std::string> terms;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_term_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_term_char(text[i])) ++i;
    if (i - start >= 2) terms.insert(ascii_lower(text.substr(start, i - start)));
  }
  return terms;
}

ordered_json memory_item_json(const MemoryItem& item) { return jsonrecord::write(item); }

std::string serialize_memory_file(const PersistedMemoryFile& file) { return dump_json(jsonrecord::write(file)); }

void memory_store_load(MemoryStore& store) {
  const fs::path folder = app_dirs::local_data_dir();
  const fs::path path = folder / kMemoryFileName;
  std::lock_guard file_lock(store.file_mutex);
  if (store.file != path) {
    // Recorded before reading: whatever this load finds, later loads only look for changes.
    store.file = path;
    store.file_stamp.clear();
    (void)create_folders(folder, 0700);
  }
  if (!store.file_stamp.changed(path)) return;
  auto locked = StoreLock::acquire(path);
  // A file is only ever replaced whole, so it can still be read without the lock.
  if (!locked)
    log::get("torvanel_lib::modules::harness::memory")->warn("memory file read without its lock: {}", locked.error());
  refresh_memory(store, path);
}

PersistedMemoryFile memory_store_snapshot(MemoryStore& store) {
  std::lock_guard lock(store.mutex);
  return PersistedMemoryFile{store.enabled, store.items, store.opt_in};
}

Status memory_store_save(MemoryStore& store) {
  return change_memory(store, [] { return true; });
}

Result<MemoryItem> memory_store_upsert(MemoryStore& store, const MemoryUpsertInput& input) {
  const std::uint64_t now = now_ms();
  std::string hash = memory_identity_hash(input.project_key, input.kind, input.title, input.content);
  const std::optional<double> importance = clamped_importance(input.importance);
  MemoryItem result;
  TRY_STATUS(change_memory(store, [&] {
    auto found =
        std::find_if(store.items.begin(), store.items.end(), [&](const MemoryItem& item) { return item.hash == hash; });
    if (found != store.items.end()) {
      if (found->reinforcements < std::numeric_limits<std::uint32_t>::max()) ++found->reinforcements;
      found->reinforced_at = now;
      found->updated_at = now;
      if (importance) found->importance = std::max(found->importance, *importance);
      result = *found;
      return true;
    }
    // The sequence is this process's own; another process may have used the same number in
    // the same millisecond, so an id the file holds is skipped.
    std::string id;
    do {
      id = fmt::format("mem-{}-{}", now, store.next_sequence.fetch_add(1));
    } while (
        std::any_of(store.items.begin(), store.items.end(), [&](const MemoryItem& item) { return item.id == id; }));
    MemoryItem item{
        .id = std::move(id),
        .kind = input.kind,
        .scope = input.scope,
        .project_key = input.project_key,
        .project_name = input.project_name,
        .title = input.title,
        .content = input.content,
        .tags = input.tags,
        .session_id = input.session_id,
        .message_ids = input.message_ids,
        .hash = hash,
        .created_at = now,
        .updated_at = now,
        .reinforced_at = std::nullopt,
        .reinforcements = 1,
        .importance = importance.value_or(kDefaultMemoryImportance),
        .source = input.source.value_or(MemorySource::Manual),
    };
    const bool full = store.items.size() >= kMemoryItemCap;
    store.items.insert(store.items.begin(), item);
    if (full) store.items.resize(kMemoryItemCap);
    result = std::move(item);
    return true;
  }));
  return result;
}

Result<std::optional<MemoryItem>> memory_store_edit(MemoryStore& store, std::string_view id,
                                                    const MemoryEditInput& edit) {
  const std::uint64_t now = now_ms();
  const auto given = [](const std::optional<std::string>& text) {
    return text && !normalize_memory_text(*text).empty();
  };
  std::optional<MemoryItem> result;
  TRY_STATUS(change_memory(store, [&] {
    auto found =
        std::find_if(store.items.begin(), store.items.end(), [&](const MemoryItem& item) { return item.id == id; });
    if (found == store.items.end()) return false;
    if (given(edit.title)) found->title = std::string(trim_whitespace(*edit.title));
    if (given(edit.content)) found->content = std::string(trim_whitespace(*edit.content));
    if (edit.tags) found->tags = *edit.tags;
    if (auto importance = clamped_importance(edit.importance)) found->importance = *importance;
    found->hash = memory_identity_hash(found->project_key, found->kind, found->title, found->content);
    found->source = MemorySource::Manual;
    found->updated_at = now;
    result = *found;
    return true;
  }));
  return result;
}

Result<bool> memory_store_delete(MemoryStore& store, std::string_view id) {
  std::size_t removed = 0;
  TRY_STATUS(change_memory(store, [&] {
    removed = std::erase_if(store.items, [&](const MemoryItem& item) { return item.id == id; });
    return removed > 0;
  }));
  return removed > 0;
}

Status memory_store_set_opt_in(MemoryStore& store, std::string_view project_key, bool allowed) {
  return change_memory(store, [&] {
    store.opt_in[std::string(project_key)] = allowed;
    return true;
  });
}

Status memory_store_set_enabled(MemoryStore& store, bool enabled) {
  return change_memory(store, [&] {
    store.enabled = enabled;
    return true;
  });
}

double memory_item_score(const MemoryItem& item, const std::set<std::string>& query_terms, std::uint64_t now) {
  double relevance = 0.325;
  if (!query_terms.empty()) {
    const std::set<std::string> terms = extract_memory_terms(searchable_text(item));
    const auto shared = std::count_if(query_terms.begin(), query_terms.end(),
                                      [&](const std::string& term) { return terms.contains(term); });
    if (shared == 0) return 0;
    relevance = 0.65 * static_cast<double>(shared) / static_cast<double>(query_terms.size());
  }
  const double age_days = item.updated_at >= now ? 0.0 : static_cast<double>(now - item.updated_at) / kDayMs;
  return 0.15 * std::exp(-age_days / 30.0) + 0.2 * item.importance + relevance +
         0.15 * std::log(1.0 + static_cast<double>(item.reinforcements));
}

std::vector<MemorySearchHit> memory_store_search(MemoryStore& store, std::string_view query,
                                                 std::optional<std::string_view> project_key, std::size_t limit) {
  std::vector<MemorySearchHit> hits;
  std::lock_guard lock(store.mutex);
  if (!store.enabled) return hits;
  const std::uint64_t now = now_ms();
  const std::set<std::string> wanted = extract_memory_terms(query);
  const bool any_terms = !wanted.empty();
  for (const MemoryItem& item : store.items) {
    if (!visible(item, project_key, store.opt_in)) continue;
    const double score = memory_item_score(item, wanted, now);
    if (score > 0.15 || !any_terms) hits.push_back({item, score});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const MemorySearchHit& a, const MemorySearchHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace torvanel::harness
