#pragma once
// What the desktop's files share inside the layer: one checked connection to the X server,
// the window list, the AT-SPI walk and the PNG encoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/desktop/desktop.hpp"

struct _XDisplay;

namespace torvanel::desktop {

// One display connection for one operation. The first X error the server reports for it is
// kept until taken; every step that sends input goes through sent(), which syncs and fails at
// the first refusal.
class XConnection {
 public:
  // Opens the display DISPLAY names.
  static Result<std::unique_ptr<XConnection>> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return display_; }
  unsigned long root() const;
  std::pair<int, int> size() const;
  bool has_xtest() const;

  // `accepted`: what the Xlib call answered (0: nothing was sent).
  Status sent(int accepted, std::string_view what);
  // XSync, then the first error since the last look, as a refusal.
  Status sync();
  std::optional<std::string> take_error();

 private:
  explicit XConnection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

// Visible top-level windows with a non-empty title: _NET_CLIENT_LIST when a window manager
// keeps one, else the root's viewable children; titles from _NET_WM_NAME, else WM_NAME.
std::vector<DesktopItem> list_desktop_windows(XConnection& x);

// How the AT-SPI walk's error begins when there is no accessibility bus (or no desktop on it).
inline constexpr std::string_view kAtspiUnavailable = "computer_use: AT-SPI unavailable: ";

// No accessibility bus (or no desktop on it): the caller falls back to the window list.
enum class AtspiFault { Unavailable, Failed };

// AT-SPI's elements, walked pre-order from the desktop (at most 4000 examined), whose
// lower-cased name contains `needle` (already trimmed and lower-cased; empty matches all),
// with a non-blank name and a positive size; at most `limit`.
Result<std::vector<DesktopItem>, Kinded<AtspiFault>> find_accessible_elements(const std::string& needle,
                                                                              std::size_t limit);

}  // namespace torvanel::desktop
