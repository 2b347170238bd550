#include "modules/android/commands.hpp"

#include <cstdint>
#include <string>

#include "core/base64.hpp"
#include "modules/android/device.hpp"

namespace torvanel::android {

namespace {

Result<json> done(Status status) {
  if (!status) return fail(std::move(status).error());
  return json(nullptr);
}

}  // namespace

Result<ordered_json> android_status(const host::Invocation&) { return listing_status_json(android_list_devices()); }

Result<json> android_start_avd(const host::Invocation& inv) {
  return done(start_emulator_avd(TRY(inv.arg<std::string>("avd"))));
}

Result<json> android_stop_avd(const host::Invocation& inv) {
  return done(adb_emu_kill(TRY(inv.arg<std::string>("serial"))));
}

Result<json> android_screencap(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  const AndroidScreenshot shot = TRY(adb_screencap(serial));
  return json("data:image/png;base64," + base64_encode(std::string_view(shot.png)));
}

Result<json> android_tap(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  const auto x = TRY(inv.arg<std::uint32_t>("x"));
  const auto y = TRY(inv.arg<std::uint32_t>("y"));
  return done(adb_tap(serial, x, y));
}

Result<json> android_swipe(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  const auto x1 = TRY(inv.arg<std::uint32_t>("x1"));
  const auto y1 = TRY(inv.arg<std::uint32_t>("y1"));
  const auto x2 = TRY(inv.arg<std::uint32_t>("x2"));
  const auto y2 = TRY(inv.arg<std::uint32_t>("y2"));
  const auto duration = TRY(inv.arg<std::uint32_t>("durationMs"));
  return done(adb_swipe(serial, x1, y1, x2, y2, duration));
}

Result<json> android_text(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  return done(adb_input_text(serial, TRY(inv.arg<std::string>("text"))));
}

// The page sends a key code by name ("KEYCODE_BACK") or by number (4); adb takes either.
Result<json> android_key(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  const json keycode = TRY(inv.arg<json>("keycode"));
  if (keycode.is_number_integer() && !keycode.is_number_float() && keycode.get<std::int64_t>() >= 0)
    return done(adb_key_event(serial, std::to_string(keycode.get<std::int64_t>())));
  return done(adb_key_event(serial, TRY(inv.arg<std::string>("keycode"))));
}

Result<json> android_launch(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  return done(adb_launch(serial, TRY(inv.arg<std::string>("target"))));
}

Result<json> android_install(const host::Invocation& inv) {
  const std::string serial = TRY(inv.arg<std::string>("serial"));
  return json(TRY(adb_install(serial, TRY(inv.arg<std::string>("apkPath")))));
}

}  // namespace torvanel::android
