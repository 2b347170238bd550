/*
 * Keeps a short queue of HTML copies per window under random ids, with one mutex guarding all of
 * it.
 */
#include "host/gtk/snapshot_store.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::host::gtk {

std::string SnapshotStore::store(const std::string& window, std::string html) {
  std::string id = random_hex(16);
  std::lock_guard lock(mutex_);
  auto& kept = windows_[window];
  // The newest goes to the back and the oldest leaves from the front, so a 33rd copy drops the
  // first.
  kept.push_back({id, std::move(html)});
  while (kept.size() > kPerWindow) kept.pop_front();
  return fmt::format("{}://{}/", kSnapshotScheme, id);
}

// Returns a copy of the HTML, since another thread may drop the entry once the lock is released.
// An id kept for another window is not found.
std::optional<std::string> SnapshotStore::find(const std::string& window, std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  for (const auto& s : it->second)
    if (s.id == id) return s.html;
  return std::nullopt;
}

void SnapshotStore::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
}

}  // namespace torvanel::host::gtk
