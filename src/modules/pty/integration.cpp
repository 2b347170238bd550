#include "modules/pty/integration.hpp"

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "modules/pty/scripts/scripts.hpp"
#include "modules/pty/wsl.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::pty {

namespace fs = std::filesystem;

namespace {

// Larger files are not ours to keep: they are replaced.
constexpr std::size_t kCompareLimit = 1024 * 1024;
constexpr mode_t kFolderMode = 0700;

Status create_folder(const fs::path& folder) {
  if (auto st = create_folders(folder, kFolderMode); !st)
    return fail(fmt::format("create {}: {}", folder.string(), st.error()));
  return ok();
}

Result<fs::path> installed(const fs::path& folder, std::string_view file, std::string_view content) {
  TRY_STATUS(create_folder(folder));
  const fs::path path = folder / file;
  TRY_STATUS(write_if_changed(path, content));
  return path;
}

// The four start-up files of zsh, in the order zsh reads them.
Status write_zsh_files(const fs::path& folder) {
  for (const char* file : {".zshenv", ".zprofile", ".zshrc", ".zlogin"})
    TRY_STATUS(write_if_changed(folder / file, std::string_view(file) == ".zshrc" ? std::string(scripts::kZshRc)
                                                                                  : scripts::zsh_startup_file(file)));
  return ok();
}

std::string without_trailing_slashes(std::string_view home) {
  while (home.ends_with('/')) home.remove_suffix(1);
  return std::string(home);
}

// The host path of a path inside the distribution; on Linux there is none.
Result<fs::path> wsl_host_path(std::string_view distro, std::string_view inside) {
  return workspace::to_host_path(inside,
                                 workspace::WorkspaceEnv{workspace::WorkspaceEnv::Kind::Wsl, std::string(distro)});
}

// The folder inside the distribution and its host path, created.
Result<std::pair<std::string, fs::path>> wsl_integration_dir(std::string_view distro, std::string_view name) {
  const std::string home = TRY(resolve_wsl_home(distro));
  std::string inside = wsl_integration_folder(home, name);
  fs::path host = TRY(wsl_host_path(distro, inside));
  TRY_STATUS(create_folder(host));
  return std::pair{std::move(inside), std::move(host)};
}

}  // namespace

Status write_if_changed(const fs::path& path, std::string_view content) {
  if (auto current = read_file_limited(path, kCompareLimit); current && *current == content) return ok();
  if (auto st = write_file_atomic(path, content); !st)
    return fail(fmt::format("write {}: {}", path.string(), st.error()));
  return ok();
}

Result<fs::path> shell_integration_dir() {
  const fs::path home = app_dirs::home();
  if (home.empty()) return fail("could not resolve home dir");
  const fs::path folder = home / ".cache" / "torvanel" / "shell-integration";
  TRY_STATUS(create_folder(folder));
  return folder;
}

Result<fs::path> install_bash_integration() {
  return installed(TRY(shell_integration_dir()) / "bash", "bashrc", scripts::kBashRc);
}

Result<fs::path> install_zsh_integration() {
  const fs::path folder = TRY(shell_integration_dir()) / "zsh";
  TRY_STATUS(create_folder(folder));
  TRY_STATUS(write_zsh_files(folder));
  return folder;
}

Status install_fish_integration() {
  // fish reads conf.d from its configuration folder, which honours XDG_CONFIG_HOME.
  TRY(installed(app_dirs::xdg_config_home() / "fish" / "conf.d", "torvanel.fish", scripts::kFishConf));
  return ok();
}

Result<fs::path> install_powershell_integration() {
  return installed(TRY(shell_integration_dir()) / "powershell", "profile.ps1", scripts::powershell_profile());
}

std::string wsl_integration_folder(std::string_view home, std::string_view shell_name) {
  return without_trailing_slashes(home) + "/.cache/torvanel/shell-integration/" + std::string(shell_name);
}

Result<std::string> install_wsl_bash_integration(std::string_view distro) {
  auto [inside, host] = TRY(wsl_integration_dir(distro, "bash"));
  TRY_STATUS(write_if_changed(host / "bashrc", scripts::kBashRc));
  return inside + "/bashrc";
}

Result<std::string> install_wsl_zsh_integration(std::string_view distro) {
  auto [inside, host] = TRY(wsl_integration_dir(distro, "zsh"));
  TRY_STATUS(write_zsh_files(host));
  return inside;
}

Status install_wsl_fish_integration(std::string_view distro) {
  const std::string home = without_trailing_slashes(TRY(resolve_wsl_home(distro)));
  fs::path host = TRY(wsl_host_path(distro, home + "/.config/fish/conf.d"));
  TRY_STATUS(create_folder(host));
  return write_if_changed(host / "torvanel.fish", scripts::kFishConf);
}

}  // namespace torvanel::pty
