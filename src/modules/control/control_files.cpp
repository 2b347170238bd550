#include "modules/control/control_files.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"

namespace torvanel::control {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// Neither file is ever near this; a larger one counts as unreadable.
constexpr std::size_t kReadLimit = 1 << 20;

std::optional<fs::path> ensured(fs::path folder) {
  if (!create_folders(folder, kPrivateFolder)) return std::nullopt;
  return folder;
}

AtomicWriteOptions private_file() { return {.mode = kPrivateFile, .parents = ParentFolders::CreatePrivate}; }

}  // namespace

std::optional<fs::path> control_folder() { return ensured(app_dirs::local_data_dir() / "torvanel"); }

std::optional<fs::path> control_prefs_path() {
  auto folder = control_folder();
  if (!folder) return std::nullopt;
  return *folder / "control.json";
}

std::optional<fs::path> control_token_path() {
  if (const char* raw = std::getenv(std::string(kTokenFileVariable).c_str())) {
    std::string_view value = trim_whitespace(raw);
    if (!value.empty()) {
      fs::path path(value);
      fs::path parent = path.parent_path();
      if (!parent.empty() && !ensured(parent)) return std::nullopt;
      return path;
    }
  }
  auto folder = control_folder();
  if (!folder) return std::nullopt;
  return *folder / "control-token";
}

ControlPrefs load_control_prefs() {
  auto path = control_prefs_path();
  if (!path) return {};
  auto text = read_file_limited(*path, kReadLimit);
  if (!text) return {};
  auto prefs = jsonrecord::parse<ControlPrefs>(*text);
  return prefs ? *prefs : ControlPrefs{};
}

Status save_control_prefs(const ControlPrefs& prefs) {
  auto path = control_prefs_path();
  if (!path) return fail(std::string(kNoAppLocalData));
  // The whole record is written, but under the store lock like every shared store file.
  auto locked = TRY(StoreLock::acquire(*path));
  return write_file_atomic(*path, dump_json_pretty(jsonrecord::write(prefs)), private_file());
}

std::string generate_control_token() { return random_hex(32); }

std::optional<std::string> read_token_file(const fs::path& path) {
  auto text = read_file_limited(path, kReadLimit);
  if (!text) return std::nullopt;
  return std::string(trim_whitespace(*text));
}

Status write_token_file(const fs::path& path, std::string_view token) {
  return write_file_atomic(path, token, private_file());
}

Result<std::string> prepare_control_token() {
  auto path = control_token_path();
  if (!path) return fail(std::string(kNoAppLocalData));
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    if (::chmod(path->c_str(), kPrivateFile) == 0)
      log::get("torvanel_lib::modules::control")
          ->warn("[control] the token file {} could be read by other users; its mode is now 0600", path->string());
    else
      log::get("torvanel_lib::modules::control")
          ->warn("[control] the token file {} can be read by other users and its mode could not be changed: {}",
                 path->string(), last_os_error());
  }
  if (auto existing = read_token_file(*path); existing && existing->size() >= kMinTokenBytes) return *existing;
  std::string token = generate_control_token();
  TRY_STATUS(write_token_file(*path, token));
  return token;
}

}  // namespace torvanel::control
