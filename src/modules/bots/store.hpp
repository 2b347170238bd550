#pragma once
// The user's bots: bots.json (with its last-good copy), the seven built-ins merged in by the
// process's first read, served as copies from memory and read again when another process
// replaced the file. Every change goes through `change_bots`, which holds the writer lock and
// the file's store lock around reading the file as it is on disk, the change, the save and the
// cache, so changes made at the same time from threads or from other processes never
// overwrite each other.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/store_lock.hpp"
#include "modules/bots/records.hpp"

namespace torvanel::bots {

struct BotStore {
  static constexpr std::string_view kStateName = "BotStore";
  std::mutex cache_mutex;  // taken before dir_mutex
  std::optional<BotsData> cache;
  StoreStamp cache_stamp;        // the bots.json the cache was read from or written as
  bool builtins_merged = false;  // the first read of the folder merged the built-ins in
  std::mutex dir_mutex;
  std::optional<std::filesystem::path> dir;
  std::atomic<std::uint64_t> seq{0};         // numbers generated ids; never stored
  std::mutex writer_mutex;                   // one change at a time
  std::atomic<std::uint64_t> file_reads{0};  // reads of bots.json, for tests
};

// Built-ins first; then the smaller createdAt; then the ids byte by byte (a prefix first).
bool bot_order(const BotRecord& a, const BotRecord& b);

// A deep copy of the registry, read from the folder when the cache is empty or bots.json is no
// longer the file it was read from. Never fails: problems are logged and end in a usable
// registry.
BotsData load_bots(BotStore& store);
// The first bot (in registry order) with exactly this id.
std::optional<BotRecord> find_bot(BotStore& store, std::string_view id);
// Writes bots.json and refreshes the last-good copy. Without a folder nothing is written and
// that is no failure. A failed bots.json write is logged and answered as "could not persist
// registry: <err>"; a failed last-good refresh is only logged.
Status save_bots(BotStore& store, const BotsData& data);
// Caches `data` as what bots.json now holds (called under the store lock, after the save).
void cache_bots(BotStore& store, BotsData data);
std::optional<std::filesystem::path> bots_json_path(BotStore& store);

// The folder <local data>/torvanel, created with its parents (0700); the cache is cleared so
// the next load reads from there.
void set_bots_dir(BotStore& store);
void set_bots_dir(BotStore& store, const std::filesystem::path& dir);

// The registry as bots.json holds it now, read under the file's store lock, which `lock`
// keeps until the change is saved. Fails when the lock cannot be had ("could not persist
// registry: could not lock ..."). Called under the writer lock.
struct BotsChange {
  std::optional<StoreLock> lock;  // none without a folder
  BotsData data;
};
Result<BotsChange> begin_bots_change(BotStore& store);

// Reads, lets `change` edit the registry (its error ends everything, nothing saved), saves and
// caches, all under the writer lock and the store lock. A failed save leaves the cache as it
// was.
template <class T>
Result<T> change_bots(BotStore& store, const std::function<Result<T>(BotsData&)>& change) {
  std::lock_guard writer(store.writer_mutex);
  BotsChange held = TRY(begin_bots_change(store));
  Result<T> result = change(held.data);
  if (!result) return result;
  TRY_STATUS(save_bots(store, held.data));
  cache_bots(store, std::move(held.data));
  return result;
}

}  // namespace torvanel::bots
