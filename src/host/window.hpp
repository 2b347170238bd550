#pragma once
// Windows as the back end sees them: what a new window is made of, what can be read of an
// open one, and what can be done to it. The GTK host maps these onto real windows; the
// headless host keeps them as records.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace torvanel::host {

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page = "index.html";  // a path of the embedded page
  LogicalSize size{800, 600};       // inner size
  std::optional<LogicalSize> min_size;
  bool visible = true;
  bool decorated = false;
  bool transparent = true;
  bool resizable = true;
  bool focused = true;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

struct WindowFacts {
  std::string label;
  std::string title;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  double scale_factor = 1.0;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;
  bool enabled = true;
  bool always_on_top = false;
  bool urgent = false;         // asking for the user's attention (the urgency hint)
  std::string theme = "dark";  // "light" or "dark"
};

struct MonitorFacts {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
};

// What can be done to an open window.
namespace window_op {
struct Show {};
struct Hide {};
struct Minimize {};
struct ToggleMaximize {};
struct Focus {};
struct StartDragging {};
struct Close {};    // asks the window to close, as its close button does
struct Destroy {};  // closes it without asking
struct SetTitle {
  std::string title;
};
struct SetMinSize {
  std::optional<LogicalSize> size;  // none removes the minimum
};
// Marks the window as needing the user (the urgency hint) until it is active again; none
// withdraws the request. The desktop shows both levels alike.
enum class Attention { Critical, Informational };
struct RequestAttention {
  std::optional<Attention> level;
};
struct SetSize {
  LogicalSize size;
};
// The window state keeper's restores (not offered to the page).
struct SetPosition {
  PhysicalPosition position;
};
struct SetFullscreen {
  bool fullscreen = false;
};
struct SetDecorated {
  bool decorated = false;
};
struct SetIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
}  // namespace window_op

using WindowCommand =
    std::variant<window_op::Show, window_op::Hide, window_op::Minimize, window_op::ToggleMaximize, window_op::Focus,
                 window_op::StartDragging, window_op::Close, window_op::Destroy, window_op::SetTitle,
                 window_op::SetMinSize, window_op::RequestAttention, window_op::SetSize, window_op::SetPosition,
                 window_op::SetFullscreen, window_op::SetDecorated, window_op::SetIcon>;

}  // namespace torvanel::host
