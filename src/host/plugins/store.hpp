#pragma once
// The key-value store files of the page: one JSON object per file in the application's data
// folder, shared by every window, saved automatically a while after a change.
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
  // Reads the file; a missing file leaves the defaults, a damaged one is set aside first.
  Status load(bool ignore_defaults = false);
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
  std::shared_ptr<struct SaveTimer> timer_;
};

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
