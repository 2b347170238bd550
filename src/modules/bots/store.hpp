#pragma once
// The user's bots: bots.json (with its last-good copy) read once per process, the seven
// built-ins merged in, then served as copies from memory. Every change goes through
// `change_bots`, which holds one writer lock around load, change, save and cache, so changes
// made at the same time from commands and control threads never overwrite each other.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/bots/records.hpp"

namespace torvanel::bots {

struct BotStore {
  static constexpr std::string_view state_name = "BotStore";
  std::mutex cache_mutex;  // taken before dir_mutex
  std::optional<BotsData> cache;
  std::mutex dir_mutex;
  std::optional<std::filesystem::path> dir;
  std::atomic<std::uint64_t> seq{0};  // numbers generated ids; never stored
  std::mutex writer_mutex;            // one change at a time
  std::atomic<std::uint64_t> file_reads{0};  // reads of bots.json, for tests
};

// Built-ins first; then the smaller createdAt; then the ids byte by byte (a prefix first).
bool bot_order(const BotRecord& a, const BotRecord& b);

// A deep copy of the registry; the first call of a process reads the folder. Never fails:
// problems are logged and end in a usable registry.
BotsData load_bots(BotStore& store);
// The first bot (in registry order) with exactly this id.
std::optional<BotRecord> find_bot(BotStore& store, std::string_view id);
// Writes bots.json and refreshes the last-good copy. Without a folder nothing is written and
// that is no failure. A failed bots.json write is logged and answered as "could not persist
// registry: <err>"; a failed last-good refresh is only logged.
Status save_bots(BotStore& store, const BotsData& data);
void cache_bots(BotStore& store, BotsData data);
std::optional<std::filesystem::path> bots_json_path(BotStore& store);

// The folder <local data>/torvanel, created with its parents (0700); the cache is cleared so
// the next load reads from there.
void set_bots_dir(BotStore& store);
void set_bots_dir(BotStore& store, const std::filesystem::path& dir);

// Loads, lets `change` edit the copy (its error ends everything, nothing saved), saves and
// caches, all under the writer lock. A failed save leaves the cache as it was.
template <class T>
Result<T> change_bots(BotStore& store, const std::function<Result<T>(BotsData&)>& change) {
  std::lock_guard writer(store.writer_mutex);
  BotsData data = load_bots(store);
  Result<T> result = change(data);
  if (!result) return result;
  TRY_STATUS(save_bots(store, data));
  cache_bots(store, std::move(data));
  return result;
}

}  // namespace torvanel::bots
