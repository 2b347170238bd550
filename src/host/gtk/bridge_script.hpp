#pragma once
#include <string>
#include <string_view>

namespace torvanel::host::gtk {

// The page bridge (bridge.js) for one window: its label, the launch's invoke key and the GL
// renderer's name filled in.
std::string bridge_script(std::string_view label, std::string_view invoke_key, std::string_view gl_renderer);

}  // namespace torvanel::host::gtk
