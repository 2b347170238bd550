#include "host/plugins/store.hpp"

#include <boost/asio/steady_timer.hpp>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/store_lock.hpp"

namespace torvanel::host::plugins {

// The pending automatic save: one timer per store, restarted by every change.
struct SaveTimer {
  explicit SaveTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

namespace {
constexpr std::size_t kMaxStoreBytes = 64 * 1024 * 1024;
std::size_t max_store_bytes = kMaxStoreBytes;
auto logger() { return log::get("torvanel_lib::host::plugins::store"); }

// The file's keys as they are on disk (none for a missing file), or nothing when the file
// cannot be taken as a store: damaged, or larger than a store may be. Such a file is set aside
// first, never read as empty, which the next save would write over with this store's keys
// alone. A file that cannot be read at all fails and stays where it is.
Result<std::optional<json>> read_on_disk(const std::filesystem::path& file) {
  auto text = read_file_within(file, max_store_bytes);
  if (!text) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return json::object();
    if (text.error().kind != LimitedRead::TooLarge) return fail(std::move(text.error().message));
  } else if (auto parsed = parse_json(*text); parsed && parsed->is_object()) {
    return std::move(*parsed);
  }
  auto moved = quarantine_corrupt(file);
  if (!moved)
    return fail(fmt::format("{} cannot be read as a store and cannot be set aside: {}", file.string(), moved.error()));
  logger()->warn("store {} is damaged or too large; set aside as {}", file.string(), moved->string());
  return std::optional<json>();
}
}  // namespace

void set_store_limit_for_tests(std::size_t bytes) { max_store_bytes = bytes == 0 ? kMaxStoreBytes : bytes; }

Store::Store(std::filesystem::path file, json defaults, std::optional<std::chrono::milliseconds> auto_save,
             ChangeSink sink)
    : file_(std::move(file)),
      defaults_(defaults.is_object() ? std::move(defaults) : json::object()),
      auto_save_(auto_save),
      sink_(std::move(sink)),
      values_(defaults_) {}

Store::~Store() {
  if (timer_) timer_->timer.cancel();
}

Status Store::load(bool ignore_defaults) {
  // Under the store's lock, as a save is: a file another process creates meanwhile is then
  // either missing or whole, never a failed read of a file that exists by the time it is
  // looked for (which left this store to replace the file on its first save).
  auto locked = StoreLock::acquire(file_);
  if (!locked) return fail(std::move(locked).error());
  auto on_disk = TRY(read_on_disk(file_));
  json loaded = ignore_defaults ? json::object() : defaults_;
  // Defaults the file does not hold yet are this store's to write, like keys it sets.
  std::map<std::string, std::optional<json>> from_defaults;
  if (!ignore_defaults)
    for (auto& [k, v] : defaults_.items()) from_defaults.emplace(k, v);
  if (on_disk)
    for (auto& [k, v] : on_disk->items()) {
      loaded[k] = v;
      from_defaults.erase(k);
    }
  std::lock_guard lock(mutex_);
  values_ = std::move(loaded);
  pending_ = std::move(from_defaults);
  replace_all_ = false;
  return ok();
}

Status Store::save() {
  auto locked = StoreLock::acquire(file_);
  if (!locked) return fail(std::move(locked).error());
  // A file set aside here leaves this store's own keys, its changes included, as the best
  // account of what the file held.
  auto on_disk = TRY(read_on_disk(file_));
  std::string text;
  std::map<std::string, std::optional<json>> applied;
  bool replaced = false;
  {
    std::lock_guard lock(mutex_);
    applied = std::move(pending_);
    pending_.clear();
    replaced = std::exchange(replace_all_, false);
    if (replaced || !on_disk) {
      text = dump_json_pretty(values_);
    } else {
      json merged = std::move(*on_disk);
      for (const auto& [key, value] : applied) {
        if (value) merged[key] = *value;
        else merged.erase(key);
      }
      // What other processes saved is seen here too, this store's own changes over it.
      values_ = merged;
      text = dump_json_pretty(merged);
    }
  }
  // A file over the limit could not be loaded again: the file is left as it was.
  Status written = text.size() > max_store_bytes
                       ? fail(fmt::format("the store would be larger than {} bytes; not saved", max_store_bytes))
                       : write_file_atomic(file_, text, {.parents = ParentFolders::Create});
  if (!written) {
    // Not saved: the changes wait for the next save.
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : applied) pending_.try_emplace(key, std::move(value));
    replace_all_ = replace_all_ || replaced;
  }
  return written;
}

void Store::schedule_save() {
  if (!auto_save_) return;
  auto& io = Runtime::shared().io();
  std::lock_guard lock(mutex_);
  if (!timer_) timer_ = std::make_shared<SaveTimer>(io);
  timer_->timer.expires_after(*auto_save_);
  std::weak_ptr<SaveTimer> weak = timer_;
  timer_->timer.async_wait([this, weak](const boost::system::error_code& ec) {
    if (ec || weak.expired()) return;
    // The blocking pool writes the file; the store outlives the timer that owns this wait.
    Runtime::shared().spawn_blocking([this, weak] {
      if (weak.expired()) return;
      if (auto saved = save(); !saved) logger()->warn("saving {} failed: {}", file_.string(), saved.error());
    });
  });
}

void Store::changed(std::vector<StoreChange> changes) {
  schedule_save();
  if (sink_)
    for (const auto& c : changes) sink_(*this, c);
}

void Store::set(const std::string& key, json value) {
  {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    pending_[key] = value;
  }
  changed({{key, std::move(value), true}});
}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

bool Store::remove(const std::string& key) {
  bool existed;
  {
    std::lock_guard lock(mutex_);
    existed = values_.erase(key) > 0;
    if (existed) pending_[key] = std::nullopt;
  }
  if (existed) changed({{key, nullptr, false}});
  return existed;
}

void Store::clear() {
  std::vector<StoreChange> changes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : values_.items()) changes.push_back({k, nullptr, false});
    values_ = json::object();
    pending_.clear();
    replace_all_ = true;
  }
  changed(std::move(changes));
}

void Store::reset() {
  std::vector<StoreChange> changes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : values_.items())
      if (!defaults_.contains(k)) changes.push_back({k, nullptr, false});
    for (auto& [k, v] : defaults_.items())
      if (!values_.contains(k) || values_[k] != v) changes.push_back({k, v, true});
    values_ = defaults_;
    pending_.clear();
    replace_all_ = true;
  }
  changed(std::move(changes));
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [k, v] : values_.items()) out.push_back(k);
  return out;
}

std::vector<json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  for (auto& [k, v] : values_.items()) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, json>> out;
  for (auto& [k, v] : values_.items()) out.emplace_back(k, v);
  return out;
}

std::size_t Store::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

std::shared_ptr<Store> StoreRegistry::find(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(file);
  return it == stores_.end() ? nullptr : it->second;
}

void StoreRegistry::add(const std::shared_ptr<Store>& store) {
  std::lock_guard lock(mutex_);
  stores_[store->file()] = store;
}

}  // namespace torvanel::host::plugins
