#pragma once
// The device panel's ten commands over the device operations. Each runs its adb call on the
// blocking pool, bounded by the call's time-out.
#include <array>

#include "host/command.hpp"

namespace torvanel::android {

Result<ordered_json> android_status(const host::Invocation& inv);
Result<json> android_start_avd(const host::Invocation& inv);
Result<json> android_stop_avd(const host::Invocation& inv);
Result<json> android_screencap(const host::Invocation& inv);
Result<json> android_tap(const host::Invocation& inv);
Result<json> android_swipe(const host::Invocation& inv);
Result<json> android_text(const host::Invocation& inv);
Result<json> android_key(const host::Invocation& inv);
Result<json> android_launch(const host::Invocation& inv);
Result<json> android_install(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 10> kAndroidCommands{{
    {"android_status", host::Placement::Pool, host::answer<android_status>},
    {"android_start_avd", host::Placement::Pool, host::answer<android_start_avd>},
    {"android_stop_avd", host::Placement::Pool, host::answer<android_stop_avd>},
    {"android_screencap", host::Placement::Pool, host::answer<android_screencap>},
    {"android_tap", host::Placement::Pool, host::answer<android_tap>},
    {"android_swipe", host::Placement::Pool, host::answer<android_swipe>},
    {"android_text", host::Placement::Pool, host::answer<android_text>},
    {"android_key", host::Placement::Pool, host::answer<android_key>},
    {"android_launch", host::Placement::Pool, host::answer<android_launch>},
    {"android_install", host::Placement::Pool, host::answer<android_install>},
}};

}  // namespace torvanel::android
