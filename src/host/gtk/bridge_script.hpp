#pragma once
#include <string>
#include <string_view>

namespace torvanel::host::gtk {

// The page bridge (bridge.js) for one window: its label and the launch's invoke key filled in.
std::string bridge_script(std::string_view label, std::string_view invoke_key);

}  // namespace torvanel::host::gtk
