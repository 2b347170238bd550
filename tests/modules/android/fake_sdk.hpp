#pragma once
// A temporary Android SDK: ANDROID_SDK_ROOT points at it (the other SDK variables unset, HOME
// and the XDG folders temporary), with a fake `adb` in platform-tools and a fake `emulator`
// in emulator/. Both are bash scripts that append their argv, one "[arg]" per argument and
// one line per run, to a log, then answer from files the test writes beside them.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace torvanel::android::test {

namespace fs = std::filesystem;

// adb: `devices -l` prints devices.txt; `exec-out` prints screen.png; any run prints
// stdout.txt and stderr.txt when present, sleeps for the seconds in `sleep` (writing its pid
// to sleeper.pid first) and exits with the code in `exit` (0 without one).
inline constexpr const char* kFakeAdb = R"sh(#!/bin/bash
dir="$(dirname "$0")"
{ for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "$dir/adb.log"
if [ "$1 $2" = "devices -l" ]; then cat "$dir/devices.txt" 2>/dev/null; exit 0; fi
if [ "$3" = "exec-out" ] && [ -f "$dir/screen.png" ]; then cat "$dir/screen.png"; fi
[ -f "$dir/stdout.txt" ] && cat "$dir/stdout.txt"
[ -f "$dir/stderr.txt" ] && cat "$dir/stderr.txt" >&2
if [ -f "$dir/sleep" ]; then echo $$ > "$dir/sleeper.pid"; sleep "$(cat "$dir/sleep")"; fi
exit "$(cat "$dir/exit" 2>/dev/null || echo 0)"
)sh";

// emulator: `-list-avds` prints avds.txt; `-avd NAME` writes its pid and sleeps a minute.
inline constexpr const char* kFakeEmulator = R"sh(#!/bin/bash
dir="$(dirname "$0")"
{ for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "$dir/emulator.log"
if [ "$1" = "-list-avds" ]; then cat "$dir/avds.txt" 2>/dev/null; exit 0; fi
echo $$ > "$dir/emulator.pid.tmp" && mv "$dir/emulator.pid.tmp" "$dir/emulator.pid"
exec sleep 60
)sh";

inline fs::path write_script(const fs::path& path, const char* body, bool executable = true) {
  testing::write_text(path, body);
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

struct FakeSdk {
  testing::TempHome home;
  testing::TempDir sdk;
  testing::ScopedEnv root{"ANDROID_SDK_ROOT", sdk.path().string()};
  testing::ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
  testing::ScopedEnv android_sdk{"ANDROID_SDK", std::nullopt};

  fs::path tools() const { return sdk.path() / "platform-tools"; }
  fs::path emulator_dir() const { return sdk.path() / "emulator"; }
  fs::path adb_path() const { return tools() / "adb"; }
  fs::path emulator_path() const { return emulator_dir() / "emulator"; }

  void with_adb() const { write_script(adb_path(), kFakeAdb); }
  void with_emulator() const { write_script(emulator_path(), kFakeEmulator); }
  // A file beside the fake adb (devices.txt, screen.png, stdout.txt, stderr.txt, exit, sleep).
  void adb_answers(const std::string& file, const std::string& bytes) const {
    testing::write_text(tools() / file, bytes);
  }

  std::vector<std::string> adb_runs() const { return lines(tools() / "adb.log"); }
  // The runs other than the listing every tool call starts with.
  std::vector<std::string> device_runs() const {
    std::vector<std::string> out;
    for (auto& run : adb_runs())
      if (run != "[devices][-l]") out.push_back(run);
    return out;
  }
  std::vector<std::string> emulator_runs() const { return lines(emulator_dir() / "emulator.log"); }

  static std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::string text = testing::read_text(file);
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
};

// The 24 leading bytes of a PNG of the given size: signature, IHDR length, type, width, height.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  return out;
}

}  // namespace torvanel::android::test
