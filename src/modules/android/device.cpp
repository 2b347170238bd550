#include "modules/android/device.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace torvanel::android {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A screenshot of a large tablet is a few megabytes; anything near this is not a frame.
constexpr std::size_t kScreencapCap = 256 * 1024 * 1024;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool is_executable_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  return fmt::format("{:g}", static_cast<double>(timeout.count()) / 1000.0);
}

// The argument list every device operation starts with.
std::vector<std::string> on_device(std::string_view serial, std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"-s", std::string(serial)};
  args.insert(args.end(), rest);
  return args;
}

Status run_on_device(std::string_view serial, std::initializer_list<std::string> rest, const AdbTimeouts& limits) {
  const fs::path adb = TRY(adb_command());
  TRY(run_adb(adb, on_device(serial, rest), limits.normal, limits.cancel));
  return {};
}

ProcessSpec tool_spec(const fs::path& tool, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                      const std::optional<CancelToken>& cancel) {
  ProcessSpec spec = build_program_command(tool.native(), args);
  spec.timeout = timeout;
  spec.cancel = cancel;
  return spec;
}

// A run that was stopped before its end: the time-out, or the caller's cancel.
std::optional<std::string> stopped_text(const fs::path& tool, const ProcessOutput& out,
                                        std::chrono::milliseconds timeout) {
  if (out.timed_out) return fmt::format("{} timed out after {} s", tool.native(), seconds_text(timeout));
  if (out.cancelled) return fmt::format("{} was cancelled", tool.native());
  return std::nullopt;
}

// The pieces of `text` between `sep`s, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string trimmed_stderr(const ProcessOutput& out) { return std::string(trim_whitespace(utf8_lossy(out.err))); }

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

}  // namespace

std::vector<fs::path> android_sdk_tool_candidates(std::string_view tool) {
  std::vector<fs::path> out;
  auto sdk = [&](const fs::path& root) {
    out.push_back(root / "platform-tools" / tool);
    out.push_back(root / "emulator" / tool);
  };
  for (const char* name : {"ANDROID_SDK_ROOT", "ANDROID_HOME", "ANDROID_SDK"})
    if (auto value = env_text(name)) sdk(*value);
  sdk(app_dirs::xdg_data_home() / "Android" / "Sdk");
  if (const fs::path home = app_dirs::home(); !home.empty()) sdk(home / "Android" / "Sdk");
  sdk("/usr/lib/android-sdk");
  if (auto path = env_text("PATH")) {
    for (std::string_view entry : split_at(*path, ':'))
      if (!entry.empty()) out.push_back(fs::path(entry) / tool);
  }
  return out;
}

std::optional<fs::path> android_sdk_tool_path(std::string_view tool) {
  for (const fs::path& candidate : android_sdk_tool_candidates(tool))
    if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

Result<fs::path> adb_command() {
  if (auto adb = android_sdk_tool_path("adb")) return *adb;
  return fail(std::string(kAdbNotFound));
}

std::string exit_status_text(std::optional<int> exit_code, std::optional<int> signal) {
  if (exit_code) return fmt::format("exit code: {}", *exit_code);
  if (signal) return fmt::format("exit code: {}", 128 + *signal);
  return "exit code: unknown";
}

Result<std::string> run_adb(const fs::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout, const std::optional<CancelToken>& cancel) {
  auto out = run_process(tool_spec(tool, args, timeout, cancel));
  if (!out) return fail(fmt::format("failed to run {}: {}", tool.native(), out.error()));
  if (auto stopped = stopped_text(tool, *out, timeout)) return fail(std::move(*stopped));
  if (out->exit_code != 0) {
    std::string err = trimmed_stderr(*out);
    if (!err.empty()) return fail(std::move(err));
    return fail(fmt::format("{} exited with {}", tool.native(), exit_status_text(out->exit_code, out->signal)));
  }
  return utf8_lossy(out->out);
}

std::string adb_shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::vector<AndroidDevice> parse_device_list(std::string_view output) {
  std::vector<AndroidDevice> devices;
  for (std::string_view raw : split_at(output, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim_whitespace(raw);
    if (line.empty() || line.starts_with("List of devices") || line.starts_with("*")) continue;
    const std::vector<std::string_view> words = split_whitespace(line);
    if (words.size() < 2) continue;
    AndroidDevice device{std::string(words[0]), std::string(words[1]), std::nullopt, words[0].starts_with("emulator-")};
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (!words[i].starts_with("model:")) continue;
      std::string model(words[i].substr(6));
      for (char& c : model)
        if (c == '_') c = ' ';
      device.model = std::move(model);
      break;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<std::string> parse_avd_list(std::string_view output) {
  std::vector<std::string> avds;
  for (std::string_view raw : split_at(output, '\n')) {
    const std::string_view line = trim_whitespace(raw);
    if (line.empty() || line.starts_with("INFO")) continue;
    avds.emplace_back(line);
  }
  return avds;
}

AndroidListing android_list_devices(const AdbTimeouts& timeouts) {
  return list_devices_with(android_sdk_tool_path("adb"), android_sdk_tool_path("emulator"), timeouts);
}

AndroidListing list_devices_with(const std::optional<fs::path>& adb, const std::optional<fs::path>& emulator,
                                 const AdbTimeouts& timeouts) {
  AndroidListing listing;
  if (adb) listing.adb = adb->native();
  if (emulator) listing.emulator = emulator->native();
  if (!adb) {
    listing.error = std::string(kAdbNotFound);
    return listing;
  }
  if (auto out = run_adb(*adb, {"devices", "-l"}, timeouts.normal, timeouts.cancel))
    listing.devices = parse_device_list(*out);
  else listing.error = std::move(out).error();
  if (emulator) {
    if (auto out = run_adb(*emulator, {"-list-avds"}, timeouts.normal, timeouts.cancel))
      listing.avds = parse_avd_list(*out);
  }
  return listing;
}

namespace {

template <class J>
J device_json(const AndroidDevice& d) {
  J out = J::object();
  out["serial"] = d.serial;
  out["state"] = d.state;
  out["model"] = d.model ? J(*d.model) : J(nullptr);
  out["emulator"] = d.emulator;
  return out;
}

template <class J>
J optional_json(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

}  // namespace

ordered_json listing_status_json(const AndroidListing& listing) {
  ordered_json devices = ordered_json::array();
  for (const AndroidDevice& d : listing.devices) devices.push_back(device_json<ordered_json>(d));
  ordered_json out = ordered_json::object();
  out["toolchain"] = ordered_json{{"adb", optional_json<ordered_json>(listing.adb)},
                                  {"emulator", optional_json<ordered_json>(listing.emulator)}};
  out["devices"] = std::move(devices);
  out["avds"] = listing.avds;
  out["error"] = optional_json<ordered_json>(listing.error);
  return out;
}

json listing_tool_json(const AndroidListing& listing) {
  json devices = json::array();
  for (const AndroidDevice& d : listing.devices) devices.push_back(device_json<json>(d));
  return json{{"adb", optional_json<json>(listing.adb)},
              {"avds", listing.avds},
              {"devices", std::move(devices)},
              {"emulator", optional_json<json>(listing.emulator)},
              {"error", optional_json<json>(listing.error)}};
}

Result<std::string> android_pick_serial(const json& args, const std::vector<AndroidDevice>& devices) {
  if (args.is_object()) {
    if (auto it = args.find("serial"); it != args.end() && it->is_string()) return it->get<std::string>();
  }
  std::vector<std::string_view> ready;
  for (const AndroidDevice& d : devices)
    if (d.state == "device") ready.push_back(d.serial);
  if (ready.empty()) return fail(std::string(kNoReadyDevice));
  if (ready.size() > 1)
    return fail(fmt::format("several devices are ready ({}); pass `serial`.", fmt::join(ready, ", ")));
  return std::string(ready.front());
}

Status adb_tap(std::string_view serial, std::uint32_t x, std::uint32_t y, const AdbTimeouts& timeouts) {
  return run_on_device(serial, {"shell", "input", "tap", std::to_string(x), std::to_string(y)}, timeouts);
}

Status adb_swipe(std::string_view serial, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2,
                 std::uint32_t duration_ms, const AdbTimeouts& timeouts) {
  return run_on_device(serial,
                       {"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
                        std::to_string(y2), std::to_string(duration_ms)},
                       timeouts);
}

Status adb_input_text(std::string_view serial, std::string_view text, const AdbTimeouts& timeouts) {
  const fs::path adb = TRY(adb_command());
  // The device's `input text` reads "%s" as a space and knows no other escape.
  if (text.find("%s") != std::string_view::npos) return fail(std::string(kTextRefused));
  std::string prepared;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) return fail(std::string(kTextRefused));
    if (c == ' ') prepared += "%s";
    else prepared += c;
  }
  TRY(run_adb(adb, on_device(serial, {"shell", "input", "text", adb_shell_quote(prepared)}), timeouts.normal,
              timeouts.cancel));
  return {};
}

Status adb_key_event(std::string_view serial, std::string_view keycode, const AdbTimeouts& timeouts) {
  return run_on_device(serial, {"shell", "input", "keyevent", adb_shell_quote(keycode)}, timeouts);
}

Status adb_launch(std::string_view serial, std::string_view target, const AdbTimeouts& timeouts) {
  if (target.find('/') != std::string_view::npos)
    return run_on_device(serial, {"shell", "am", "start", "-n", adb_shell_quote(target)}, timeouts);
  return run_on_device(
      serial, {"shell", "monkey", "-p", adb_shell_quote(target), "-c", "android.intent.category.LAUNCHER", "1"},
      timeouts);
}

Status adb_emu_kill(std::string_view serial, const AdbTimeouts& timeouts) {
  return run_on_device(serial, {"emu", "kill"}, timeouts);
}

Result<std::string> adb_install(std::string_view serial, std::string_view apk_path, const AdbTimeouts& timeouts) {
  // adb would read such a path as one of its own options.
  if (apk_path.starts_with("-")) return fail(std::string(kApkDashRefused));
  const fs::path adb = TRY(adb_command());
  return run_adb(adb, on_device(serial, {"install", "-r", std::string(apk_path)}), timeouts.transfer, timeouts.cancel);
}

Result<AndroidScreenshot> parse_screencap_png(std::string png) {
  if (png.empty()) return fail("device returned an empty screenshot");
  if (png.size() < 24 || !std::string_view(png).starts_with(kPngSignature))
    return fail("device returned a non-PNG frame");
  AndroidScreenshot shot;
  shot.width = read_be32(png, 16);
  shot.height = read_be32(png, 20);
  shot.png = std::move(png);
  return shot;
}

Result<AndroidScreenshot> adb_screencap(std::string_view serial, const AdbTimeouts& timeouts) {
  const fs::path adb = TRY(adb_command());
  ProcessSpec spec =
      tool_spec(adb, on_device(serial, {"exec-out", "screencap", "-p"}), timeouts.transfer, timeouts.cancel);
  spec.stdout_cap = kScreencapCap;
  auto out = run_process(spec);
  if (!out) return fail(fmt::format("screencap failed: {}", out.error()));
  if (auto stopped = stopped_text(adb, *out, timeouts.transfer)) return fail(std::move(*stopped));
  if (out->exit_code != 0) return fail(trimmed_stderr(*out));
  if (out->out_truncated) return fail("device returned a non-PNG frame");
  return parse_screencap_png(std::move(out->out));
}

Status start_emulator_avd(std::string_view avd, const AdbTimeouts& timeouts) {
  const auto emulator = android_sdk_tool_path("emulator");
  if (!emulator) return fail(std::string(kEmulatorNotFound));
  // A short-lived shell in a new session starts the emulator in the background and exits at
  // once: the emulator is then nobody's child here, so it runs on after this program and the
  // system reaps it; no thread of ours has to wait for it.
  ProcessSpec spec = build_program_command(
      "/bin/sh", {"-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", emulator->native(), "-avd", std::string(avd)});
  spec.new_session = true;
  spec.timeout = timeouts.normal;
  auto out = run_process(spec);
  if (!out) return fail(fmt::format("failed to start {}: {}", avd, out.error()));
  if (out->timed_out || out->exit_code != 0) {
    std::string err = trimmed_stderr(*out);
    if (err.empty()) err = out->timed_out ? "timed out" : exit_status_text(out->exit_code, out->signal);
    return fail(fmt::format("failed to start {}: {}", avd, err));
  }
  return {};
}

}  // namespace torvanel::android
