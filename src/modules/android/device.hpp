#pragma once
// Android devices and emulators through the SDK's two command-line tools, `adb` and
// `emulator`. Nothing is kept between calls: every operation finds the tools again and starts
// a fresh process. Every adb run has a time-out that kills its whole process group, so no
// device that stops answering can hold a caller for ever.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::android {

inline constexpr std::string_view kAdbNotFound =
    "adb not found. Install Android platform-tools or set ANDROID_SDK_ROOT.";
inline constexpr std::string_view kEmulatorNotFound =
    "emulator not found. Set ANDROID_SDK_ROOT or install the emulator package.";
inline constexpr std::string_view kTextRefused = "Android text input supports printable ASCII, except the sequence %s.";
inline constexpr std::string_view kApkDashRefused = "An APK path must not begin with \"-\".";
inline constexpr std::string_view kNoReadyDevice =
    "no ready Android device. Run action `devices` to see what is attached.";

// How long one adb (or emulator) run may take before its process group is killed, and the
// token that ends it sooner (an agent turn that is cancelled).
struct AdbTimeouts {
  std::chrono::milliseconds normal{std::chrono::seconds(30)};
  // Screenshots and installs move megabytes over USB.
  std::chrono::milliseconds transfer{std::chrono::seconds(60)};
  std::optional<CancelToken> cancel;
};

struct AndroidDevice {
  std::string serial;
  std::string state;  // "device" when ready
  std::optional<std::string> model;
  bool emulator = false;
};

struct AndroidListing {
  std::vector<AndroidDevice> devices;
  std::vector<std::string> avds;
  std::optional<std::string> adb;
  std::optional<std::string> emulator;
  std::optional<std::string> error;
};

struct AndroidScreenshot {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The candidate paths of a tool ("adb" or "emulator"), in search order: for each of
// ANDROID_SDK_ROOT, ANDROID_HOME and ANDROID_SDK that is set and not empty, its platform-tools
// then its emulator folder; the same under $XDG_DATA_HOME/Android/Sdk, ~/Android/Sdk and
// /usr/lib/android-sdk; then each PATH entry.
std::vector<std::filesystem::path> android_sdk_tool_candidates(std::string_view tool);
// The first candidate that is a regular file with an execute bit.
std::optional<std::filesystem::path> android_sdk_tool_path(std::string_view tool);
Result<std::filesystem::path> adb_command();

// Runs the tool (stdin /dev/null) to its end or the time-out; its standard output as text.
Result<std::string> run_adb(const std::filesystem::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout, const std::optional<CancelToken>& cancel = std::nullopt);

// "exit code: N"; a death by a signal reads 128 + its number.
std::string exit_status_text(std::optional<int> exit_code, std::optional<int> signal);

// The text as one single-quoted word for the device's shell.
std::string adb_shell_quote(std::string_view text);

// The lines of `adb devices -l`, and of `emulator -list-avds`.
std::vector<AndroidDevice> parse_device_list(std::string_view output);
std::vector<std::string> parse_avd_list(std::string_view output);

// Never fails: a failure lands in `error`.
AndroidListing android_list_devices(const AdbTimeouts& timeouts = {});
// The same over tools already looked up (none: that tool is missing).
AndroidListing list_devices_with(const std::optional<std::filesystem::path>& adb,
                                 const std::optional<std::filesystem::path>& emulator,
                                 const AdbTimeouts& timeouts = {});
// The `android_status` answer: the paths nested under `toolchain`, fields in this order.
ordered_json listing_status_json(const AndroidListing& listing);
// The agent tool's form: the paths at the top level, keys sorted.
json listing_tool_json(const AndroidListing& listing);

// The `serial` argument when it is a text; else the only ready device.
Result<std::string> android_pick_serial(const json& args, const std::vector<AndroidDevice>& devices);

Status adb_tap(std::string_view serial, std::uint32_t x, std::uint32_t y, const AdbTimeouts& timeouts = {});
Status adb_swipe(std::string_view serial, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                 std::uint32_t duration_ms, const AdbTimeouts& timeouts = {});
Status adb_input_text(std::string_view serial, std::string_view text, const AdbTimeouts& timeouts = {});
Status adb_key_event(std::string_view serial, std::string_view keycode, const AdbTimeouts& timeouts = {});
Status adb_launch(std::string_view serial, std::string_view target, const AdbTimeouts& timeouts = {});
Status adb_emu_kill(std::string_view serial, const AdbTimeouts& timeouts = {});
// adb's standard output. A path beginning with "-" is refused before adb runs.
Result<std::string> adb_install(std::string_view serial, std::string_view apk_path, const AdbTimeouts& timeouts = {});

// The PNG bytes as the device sent them, with the size from their header.
Result<AndroidScreenshot> adb_screencap(std::string_view serial, const AdbTimeouts& timeouts = {});
Result<AndroidScreenshot> parse_screencap_png(std::string png);

// Starts the emulator for the AVD and returns once it has started. The emulator is not our
// child: it runs in a session of its own on /dev/null, outlives this program and is reaped
// by the system, never left a zombie here.
Status start_emulator_avd(std::string_view avd, const AdbTimeouts& timeouts = {});

}  // namespace torvanel::android
