#pragma once
// The window step of the set-up hook, run once the main window exists and before the event
// loop handles anything.
#include "host/host.hpp"

namespace torvanel::app {

inline constexpr host::LogicalSize kMinimumWindowSize{960, 600};

// Headless: the main window is hidden (its page stays loaded). Otherwise it gets the
// program's icon and a minimum size of 960 x 600, grows to that minimum unless it is
// maximised, and its page may use the microphone and read the clipboard. An icon that does
// not decode is fatal ("failed to decode icon").
void prepare_main_window(host::Host& host, bool headless);

}  // namespace torvanel::app
