/*
 * Keeps the bot registry in memory and in step with bots.json and its last-good copy. Loads answer
 * from the cache while the file's stamp is unchanged; otherwise they read the file, fall back to
 * the last-good copy if it is unreadable, and merge the built-ins when due. A change begins with
 * begin_bots_change, whose result carries the store lock, and ends with save_bots and then
 * cache_bots. cache_mutex guards the cache, its stamp and the merge flag, while dir_mutex guards
 * the folder.
 */
#include "modules/bots/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "modules/bots/builtin.hpp"

namespace torvanel::bots {
namespace {

namespace fs = std::filesystem;

// 64 MiB (64 * 1,048,576 = 67,108,864 bytes), the limit for reading both bots.json and its
// last-good copy.
constexpr std::size_t kMaxRegistryBytes = 64u << 20;

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::modules::bots::store"); }

// Appends to the whole file name instead of replacing the extension: "bots.json" becomes
// "bots.json.last-good".
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

Status write_registry_file(const fs::path& path, std::string_view text) {
  return write_file_atomic(path, text, {.mode = 0600, .parents = ParentFolders::CreatePrivate});
}

void refresh_last_good(const fs::path& path, std::string_view text) {
  auto current = read_file_limited(path, kMaxRegistryBytes);
  // An identical copy is not rewritten; a missing or unreadable one falls through to the write.
  if (current && *current == text) return;
  if (auto written = write_registry_file(path, text); !written)
    logger()->warn("[bots] could not refresh {}: {}", path.string(), written.error());
}

std::optional<BotsData> recover_from_last_good(const fs::path& path) {
  auto text = read_file_limited(with_suffix(path, ".last-good"), kMaxRegistryBytes);
  if (!text) return std::nullopt;
  auto parsed = parse_bots_data(*text);
  if (!parsed) return std::nullopt;
  logger()->warn("[bots] recovered from last-good copy");
  return std::move(*parsed);
}

// Renames the unreadable file to "<path>.unreadable-<secs>".
void set_aside(const fs::path& path) {
  // A clock before 1970 counts as 0; the division drops the milliseconds, so 1700000000999 gives
  // 1700000000.
  const std::int64_t secs = std::max<std::int64_t>(now_unix_ms(), 0) / 1000;
  const fs::path aside = with_suffix(path, fmt::format(".unreadable-{}", secs));
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) logger()->warn("[bots] could not set aside unreadable registry: {}", ec.message());
  else logger()->warn("[bots] registry was unreadable; kept it as {}", aside.string());
}

struct Loaded {
  BotsData data;
  bool recovered = false;  // taken from the last-good copy
};

Loaded read_registry(BotStore& store, const std::optional<fs::path>& path) {
  if (!path) return {};
  store.file_reads.fetch_add(1);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // read, while a missing file gives an empty registry without trying the last-good copy.
  if (!fs::exists(fs::symlink_status(*path, ec))) return {};
  auto text = read_file_limited(*path, kMaxRegistryBytes);
  auto recover = [&]() -> Loaded {
    auto copy = recover_from_last_good(*path);
    if (!copy) return {};
    if (!copy->bots.empty()) logger()->warn("[bots] registry recovered");
    return {std::move(*copy), true};
  };
  if (!text) {
    logger()->warn("[bots] could not read {}: {}", path->string(), text.error());
    return recover();
  }
  auto parsed = parse_bots_data(*text);
  if (!parsed) {
    // Only a file that was read but did not parse is moved aside; a failed read above leaves it in
    // place.
    set_aside(*path);
    return recover();
  }
  // An empty registry read from disk does not replace the last-good copy, which may still hold
  // bots.
  if (!parsed->bots.empty()) refresh_last_good(with_suffix(*path, ".last-good"), *text);
  return {std::move(*parsed), false};
}

}  // namespace

bool bot_order(const BotRecord& a, const BotRecord& b) {
  if (a.builtin != b.builtin) return a.builtin;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;  // byte order; a prefix sorts first
}

std::optional<fs::path> bots_json_path(BotStore& store) {
  std::lock_guard lock(store.dir_mutex);
  if (!store.dir) return std::nullopt;
  return *store.dir / "bots.json";
}

namespace {

// Reads bots.json; the first read of the process (or one that finds no bot at all) merges the
// built-ins in and sorts. Later reads take the file as it is: a built-in deleted by this or
// another process stays deleted until the next start. Called under the store lock (when it
// could be had: `may_save` false leaves the file alone) and the cache lock.
BotsData read_bots(BotStore& store, const std::optional<fs::path>& path, bool may_save) {
  Loaded loaded = read_registry(store, path);
  BotsData& data = loaded.data;

  const bool merge = !store.builtins_merged || data.bots.empty();
  bool appended = false;
  bool only_builtins = false;
  if (merge) {
    std::set<std::string, std::less<>> ids;
    for (const auto& bot : data.bots) ids.insert(bot.id);
    for (auto& builtin : builtin_bots()) {
      // A stored bot with a built-in's id wins, so the user's edits to it survive the merge.
      if (ids.contains(builtin.id)) continue;
      data.bots.push_back(std::move(builtin));
      appended = true;
    }
    if (data.bots.size() >= 2) std::stable_sort(data.bots.begin(), data.bots.end(), bot_order);
    // True when the registry holds no more bots than the built-ins and no shared memory; it is
    // then saved even if nothing was appended.
    only_builtins = data.shared_memory.empty() && data.bots.size() == builtin_bots().size();
    store.builtins_merged = true;
  }
  data.schema_version = 1;
  // A registry recovered from the last-good copy is written back at once: otherwise the
  // next start would find no bots.json, begin from the built-ins and overwrite the copy.
  if (may_save && (appended || only_builtins || loaded.recovered)) (void)save_bots(store, data);
  // Taken after the save, so that this process's own write does not look like a change by another
  // one.
  if (path) store.cache_stamp.take(*path);
  store.cache = data;
  return data;
}

}  // namespace

BotsData load_bots(BotStore& store) {
  std::lock_guard lock(store.cache_mutex);
  const auto path = bots_json_path(store);
  // Without a folder there is no file to compare with, so a filled cache is always current.
  if (store.cache && (!path || !store.cache_stamp.changed(*path))) return *store.cache;
  if (!path) return read_bots(store, path, true);
  auto locked = StoreLock::acquire(*path);
  if (!locked) logger()->warn("[bots] reading without the lock: {}", locked.error());
  // Without the lock the result is still served and cached, but nothing is written that could
  // overwrite another process's change.
  return read_bots(store, path, locked.has_value());
}

Result<BotsChange> begin_bots_change(BotStore& store) {
  BotsChange change;
  const auto path = bots_json_path(store);
  if (path) {
    auto locked = StoreLock::acquire(*path);
    if (!locked) {
      logger()->warn("[bots] could not persist registry: {}", locked.error());
      return fail(fmt::format("could not persist registry: {}", locked.error()));
    }
    // Moved into the result so that the lock outlives this function and covers the caller's edit
    // and save.
    change.lock.emplace(std::move(*locked));
  }
  std::lock_guard lock(store.cache_mutex);
  // With a folder the file is read even when the cache looks current, so the edit starts from what
  // is on disk. Without one the cache is the only copy, and reading again would lose earlier
  // changes.
  change.data = path ? read_bots(store, path, true) : (store.cache ? *store.cache : read_bots(store, path, true));
  return change;
}

std::optional<BotRecord> find_bot(BotStore& store, std::string_view id) {
  BotsData data = load_bots(store);
  // Moving the match out is fine because `data` is this call's own copy.
  for (auto& bot : data.bots)
    if (bot.id == id) return std::move(bot);
  return std::nullopt;
}

// Must not lock cache_mutex: read_bots calls this with it held, and a std::mutex cannot be locked
// twice by one thread.
Status save_bots(BotStore& store, const BotsData& data) {
  const auto path = bots_json_path(store);
  if (!path) return ok();
  std::string text;
  try {
    // The whole text is built before the file is touched, so a failure here leaves bots.json as it
    // was.
    text = bots_file_text(data);
  } catch (const std::exception& e) {
    logger()->warn("[bots] could not serialize registry: {}", e.what());
    return fail(fmt::format("could not serialize registry: {}", e.what()));
  }
  if (auto written = write_registry_file(*path, text); !written) {
    logger()->warn("[bots] could not persist registry: {}", written.error());
    return fail(fmt::format("could not persist registry: {}", written.error()));
  }
  refresh_last_good(with_suffix(*path, ".last-good"), text);
  return ok();
}

void cache_bots(BotStore& store, BotsData data) {
  const auto path = bots_json_path(store);
  std::lock_guard lock(store.cache_mutex);
  if (path) store.cache_stamp.take(*path);
  store.cache = std::move(data);
}

void set_bots_dir(BotStore& store, const fs::path& dir) {
  if (auto created = create_folders(dir, 0700); !created)
    logger()->warn("[bots] could not create {}: {}", dir.string(), created.error());
  {
    // The inner scope releases dir_mutex before cache_mutex is taken. Holding both in this order
    // could deadlock with load_bots, which takes cache_mutex first and then dir_mutex.
    std::lock_guard lock(store.dir_mutex);
    store.dir = dir;
  }
  std::lock_guard lock(store.cache_mutex);
  store.cache.reset();
  store.cache_stamp.clear();
  // The next read, from the new folder, must merge the built-ins again.
  store.builtins_merged = false;
}

void set_bots_dir(BotStore& store) {
  const fs::path base = app_dirs::local_data_dir();
  // With no base folder the store keeps its current setting; if none was ever set, the registry
  // lives in memory only.
  if (base.empty()) return;
  set_bots_dir(store, base / "torvanel");
}

}  // namespace torvanel::bots
