#pragma once
// The control plane's two files in <local data>/torvanel/: the preferences `control.json` and
// the bearer token `control-token` (or the file TORVANEL_CONTROL_TOKEN_FILE names). Both are
// written whole through a temporary file, mode 0600, in folders created 0700.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::control {

inline constexpr std::string_view kNoAppLocalData = "no app local data directory";
inline constexpr std::string_view kTokenFileVariable = "TORVANEL_CONTROL_TOKEN_FILE";
// The shortest token kept from the file (after trimming); a shorter one is replaced.
inline constexpr std::size_t kMinTokenBytes = 32;

struct ControlPrefs {
  bool enabled = true;    // start the server at start-up
  bool bind_lan = false;  // kept and reported; the server still listens on loopback only
};

constexpr auto json_fields(jsonrecord::Of<ControlPrefs> r) {
  using R = ControlPrefs;
  return r.table("ControlPrefs", r.given("enabled", &R::enabled), r.given("bindLan", &R::bind_lan));
}

// <local data>/torvanel, created with its parents (0700); none when that fails.
std::optional<std::filesystem::path> control_folder();
std::optional<std::filesystem::path> control_prefs_path();
// The variable's trimmed value when not blank (its parent folder created 0700), else
// control_folder()/control-token; none when a folder cannot be had.
std::optional<std::filesystem::path> control_token_path();

// Never fails: any problem (no folder, no file, bad JSON, a key twice, a value that is not a
// boolean, trailing text) gives the defaults. Takes an object or a list [enabled, bindLan].
ControlPrefs load_control_prefs();
// Pretty JSON, `enabled` then `bindLan`, no trailing newline, 0600.
Status save_control_prefs(const ControlPrefs& prefs);

// 32 bytes from the system's random source as 64 lower-case hexadecimal digits.
std::string generate_control_token();
// The trimmed content of the token file, or none when it cannot be read.
std::optional<std::string> read_token_file(const std::filesystem::path& path);
// Writes the token as the whole file, no newline, 0600.
Status write_token_file(const std::filesystem::path& path, std::string_view token);
// The token a starting server uses: the file's trimmed content when it has at least 32 bytes,
// else a new token written to the file. An existing file that group or others may read is set
// to 0600 first, with a warning.
Result<std::string> prepare_control_token();

}  // namespace torvanel::control
