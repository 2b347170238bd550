#pragma once
// Copies of fetched pages that an app window shows in a frame of its page. Each copy is
// served under an origin of its own ("torvanel-preview://<32 hex>/"), so its scripts never run
// in the app's origin. A window keeps its newest copies only; they go with the window.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::host::gtk {

inline constexpr std::string_view kSnapshotScheme = "torvanel-preview";

class SnapshotStore {
 public:
  static constexpr std::size_t kPerWindow = 32;

  // Keeps `html` for `window`, dropping its oldest copy past the limit; the copy's URL.
  std::string store(const std::string& window, std::string html);
  // The copy `id` of `window` (the URL's host), if it is still kept.
  std::optional<std::string> find(const std::string& window, std::string_view id) const;
  void forget_window(const std::string& window);

 private:
  struct Snapshot {
    std::string id;
    std::string html;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Snapshot>> windows_;
};

}  // namespace torvanel::host::gtk
