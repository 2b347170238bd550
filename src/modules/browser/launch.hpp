#pragma once
// Finding and starting the automated browser: discovery, the launch options a request gives,
// the argument list, the profile folder and the wait for the DevTools port.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/browser/browser_state.hpp"

namespace torvanel::browser {

// Names an executable to launch instead of searching PATH (when it is an executable regular
// file).
inline constexpr std::string_view kBrowserPathVar = "TORVANEL_BROWSER_PATH";

inline constexpr std::string_view kNoBrowserError =
    "browser_execute: no Chrome/Edge/Chromium browser is installed on this machine";

struct FoundBrowser {
  std::filesystem::path path;
  std::string display_name;  // "Google Chrome", "Microsoft Edge" or "Chromium"
};

// The browser to launch: the TORVANEL_BROWSER_PATH setting, then PATH: google-chrome,
// google-chrome-stable, microsoft-edge, microsoft-edge-stable, chromium, chromium-browser.
// Starts nothing.
std::optional<FoundBrowser> detect_chromium_browser();

struct BrowserLaunchOptions {
  std::filesystem::path executable;
  std::string browser_name;
  std::filesystem::path profile_dir;
  bool headless = true;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
};

// Headless and window size from a request's config: headless unless `headless` is the JSON
// false; `viewport.width`/`height` count only as non-negative JSON integers (low 32 bits).
void read_launch_config(const json& config, BrowserLaunchOptions& options);

// data_dir()/browser/profile: fixed, so cookies and logins persist between launches.
std::filesystem::path browser_profile_dir();

// The browser's arguments (argv[0] not included), in order.
std::vector<std::string> browser_arguments(const BrowserLaunchOptions& options, bool as_root);

// DevToolsActivePort's content: the port (first line) and the browser target's WebSocket path
// (second line, beginning with "/"), or nothing while it is incomplete.
std::optional<std::pair<std::uint16_t, std::string>> parse_devtools_active_port(std::string_view content);

// The last 30 non-blank lines of the last 32768 bytes of the log, joined with line feeds
// ("<no stderr captured>" when it cannot be read).
std::string browser_log_tail(const std::filesystem::path& log);

// A wait as the launch errors show it: "20s", "2s", "1.5s".
std::string format_wait(std::chrono::milliseconds wait);

// Starts the browser and connects to it; on any failure once it runs it is killed and reaped.
Result<BrowserSession> launch_browser(const BrowserLaunchOptions& options, const LaunchLimits& limits);

// The options of a request's config with the detected browser and the fixed profile folder,
// then launch_browser.
Result<BrowserSession> launch_from_config(const json& config, const LaunchLimits& limits);

}  // namespace torvanel::browser
