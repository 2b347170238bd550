#pragma once
// The key-value store files of the page: one JSON object per file in the application's data
// folder, shared by every window, saved automatically a while after a change. Other processes
// on the same home save the same files: a save applies this store's changes since its last
// load or save to the file as it is on disk, under the file's store lock, so keys another
// process saved meanwhile are kept.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::host::plugins {

struct StoreChange {
  std::string key;
  json value;  // null when removed
  bool exists = false;
};

class Store {
 public:
  using ChangeSink = std::function<void(const Store&, const StoreChange&)>;

  Store(std::filesystem::path file, json defaults, std::optional<std::chrono::milliseconds> auto_save, ChangeSink sink);
  ~Store();

  const std::filesystem::path& file() const { return file_; }
  // Reads the file; a missing file leaves the defaults, a damaged one or one over the size
  // limit is set aside first.
  Status load(bool ignore_defaults = false);
  // Fails, leaving the file as it was, when the keys would make a file over the size limit.
  Status save();

  void set(const std::string& key, json value);
  std::optional<json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  void reset();  // back to the defaults
  std::vector<std::string> keys() const;
  std::vector<json> values() const;
  std::vector<std::pair<std::string, json>> entries() const;
  std::size_t size() const;

 private:
  void changed(std::vector<StoreChange> changes);
  void schedule_save();

  std::filesystem::path file_;
  json defaults_;
  std::optional<std::chrono::milliseconds> auto_save_;
  ChangeSink sink_;
  mutable std::mutex mutex_;
  json values_ = json::object();
  // The changes the next save applies to the file: a key's new value, or none when removed.
  // After clear() or reset(), and for a store never loaded from its file (a new one), the
  // file's other keys go too.
  std::map<std::string, std::optional<json>> pending_;
  bool replace_all_ = true;
  std::shared_ptr<struct SaveTimer> timer_;
};

// Test seam: the largest store file, in place of 64 MiB (0 restores it).
void set_store_limit_for_tests(std::size_t bytes);

// The open stores by file.
class StoreRegistry {
 public:
  std::shared_ptr<Store> find(const std::filesystem::path& file) const;
  void add(const std::shared_ptr<Store>& store);

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

}  // namespace torvanel::host::plugins
