#pragma once
// Window geometry kept across runs in ".window-state.json" (application config folder): size,
// position, maximized, visibility, decorations and full-screen state per window label.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "host/host.hpp"

namespace torvanel::host::plugins {

enum StateFlag : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};
// What the application keeps on its own: everything but visibility.
inline constexpr unsigned kStateAllButVisible = kStateAll & ~kStateVisible;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
std::filesystem::path window_state_file();

// Flags by name (["size", "position"]) or as the bit mask.
Result<unsigned> parse_state_flags(const json& value);

// Records every open window's state (merged into what the file already holds).
Status save_window_states(Host& host, unsigned flags);
// The recorded size of `spec`'s window, in logical pixels at `scale`, as the size it opens at. A
// window shown at its default size and resized afterwards can lose the resize: the page reads
// the size before the resize is applied and grows the window to its minimum, which replaces
// the pending one.
void apply_recorded_size(WindowSpec& spec, double scale);
// Puts a window back as recorded; a window without a record is left alone.
Status restore_window_state(Host& host, const std::string& label, unsigned flags);

}  // namespace torvanel::host::plugins
