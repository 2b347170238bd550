#pragma once
// The Android device area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/android/commands.hpp"

namespace torvanel::android {

constexpr auto commands() { return kAndroidCommands; }

}  // namespace torvanel::android
