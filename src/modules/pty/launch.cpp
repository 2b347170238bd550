#include "modules/pty/launch.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/pty/integration.hpp"
#include "modules/pty/shells.hpp"
#include "modules/pty/terminal_env.hpp"
#include "modules/pty/wsl.hpp"

namespace torvanel::pty {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> launch_log() { return log::get("torvanel_lib::modules::pty::shell_init::unix"); }
std::shared_ptr<spdlog::logger> cwd_log() { return log::get("torvanel_lib::modules::pty::shell_init"); }

constexpr std::chrono::seconds kZdotdirProbeLimit{10};

std::mutex g_launch_folder_mutex;
std::optional<std::string> g_launch_folder;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void set_terminal_variables(Environment& env) {
  env.set("TERM", "xterm-256color");
  env.set("COLORTERM", "truecolor");
  for (std::string_view name : kTerminalMarkers) env.set(std::string(name), "1");
}

// The user's own ZDOTDIR, as the user's zsh sees it; nothing when it is ours or empty.
std::optional<std::string> user_zdotdir(const fs::path& zsh, const fs::path& ours) {
  ProcessSpec probe;
  probe.argv = {zsh.string(), "-c", "printf %s \"${ZDOTDIR:-$HOME}\""};
  probe.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kZdotdirProbeLimit);
  auto run = run_process(probe);
  if (!run || run->exit_code != 0) {
    launch_log()->warn("zsh ZDOTDIR probe failed: {}",
                       run ? std::string(trim_whitespace(decode_process_output(run->err))) : run.error());
    return std::nullopt;
  }
  std::string folder = first_nonempty_line(decode_process_output(run->out), "");
  if (folder.empty() || folder == ours.string()) return std::nullopt;
  return folder;
}

PtyCommand local_launch(const LaunchRequest& request) {
  fs::path shell = default_shell_path();
  if (request.shell) {
    const std::string trimmed(trim_whitespace(*request.shell));
    if (!trimmed.empty() && is_regular_file(trimmed)) shell = trimmed;
  }
  PtyCommand command;
  command.program = shell.string();
  apply_terminal_env(command, request.cwd, request.blocks);

  switch (local_shell_kind(shell)) {
    case ShellKind::Bash:
      if (auto rc = install_bash_integration()) {
        command.args = {"--rcfile", rc->string(), "-i"};
      } else {
        launch_log()->warn("bash shell integration disabled: {}", rc.error());
        command.args = {"-i"};
      }
      break;
    case ShellKind::Zsh:
      if (auto folder = install_zsh_integration()) {
        if (auto user = user_zdotdir(shell, *folder)) command.env.set("TORVANEL_USER_ZDOTDIR", *user);
        command.env.set("ZDOTDIR", folder->string());
      } else {
        launch_log()->warn("zsh shell integration disabled: {}", folder.error());
      }
      command.args = {"-l"};
      break;
    case ShellKind::Fish:
      if (auto st = install_fish_integration()) {
        command.env.set("fish_features", "no-mark-prompt");
        command.args = {"-i", "-C", std::string(kFishInstallPrompt)};
      } else {
        launch_log()->warn("fish shell integration disabled: {}", st.error());
        command.args = {"-i"};
      }
      break;
    case ShellKind::Powershell:
      if (auto profile = install_powershell_integration()) {
        command.args = {"-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-File", profile->string()};
      } else {
        launch_log()->warn("powershell shell integration disabled: {}", profile.error());
      }
      break;
    case ShellKind::None:
      launch_log()->info("spawning {} without shell integration", ascii_lower(shell.filename().string()));
      break;
  }
  launch_log()->info("spawning local shell: {}", shell.string());
  return command;
}

// The shell's arguments after "--exec" for a WSL launch.
std::vector<std::string> wsl_shell_args(const std::string& distro, const std::string& login_shell) {
  auto disabled = [&](std::string_view shell, const std::string& error) {
    launch_log()->warn("WSL {} shell integration disabled for {}: {}", shell, distro, error);
  };
  switch (wsl_shell_kind(login_shell)) {
    case ShellKind::Bash:
      if (auto rc = install_wsl_bash_integration(distro)) return {login_shell, "--rcfile", *rc, "-i"};
      else disabled("bash", rc.error());
      return {login_shell, "-i"};
    case ShellKind::Zsh:
      if (auto folder = install_wsl_zsh_integration(distro)) {
        std::vector<std::string> args{"env"};
        auto user = run_in_wsl(distro, login_shell, {"-c", "printf %s \"${ZDOTDIR:-$HOME}\""});
        if (!user) {
          launch_log()->warn("WSL zsh ZDOTDIR probe failed for {}: {}", distro, user.error());
        } else if (auto line = first_nonempty_line(*user, ""); !line.empty() && line != *folder) {
          args.push_back("TORVANEL_USER_ZDOTDIR=" + line);
        }
        args.push_back("ZDOTDIR=" + *folder);
        args.push_back(login_shell);
        args.push_back("-l");
        return args;
      } else {
        disabled("zsh", folder.error());
      }
      return {login_shell, "-l"};
    case ShellKind::Fish:
      if (auto st = install_wsl_fish_integration(distro))
        return {"env", "fish_features=no-mark-prompt", login_shell, "-i", "-C", std::string(kFishInstallPrompt)};
      else disabled("fish", st.error());
      return {login_shell, "-i"};
    case ShellKind::Powershell:
    case ShellKind::None: break;
  }
  launch_log()->info("unsupported WSL shell '{}', spawning without integration", login_shell);
  return {login_shell};
}

Result<PtyCommand> wsl_launch(const LaunchRequest& request, const std::string& distro) {
  TRY_STATUS(validate_wsl_distro_name(distro));
  const std::string probe = TRY(run_in_wsl(distro, "sh", {"-c", std::string(kLoginShellProbe)}));
  const std::string login_shell = first_nonempty_line(probe, "/bin/sh");

  PtyCommand command;
  command.program = wsl_launcher();
  const std::string cd = request.cwd && !request.cwd->empty() ? *request.cwd : "~";
  command.args = {"-d", distro, "--cd", cd, "--exec"};
  for (auto& arg : wsl_shell_args(distro, login_shell)) command.args.push_back(std::move(arg));
  set_terminal_variables(command.env);
  ensure_utf8_locale(command.env);
  launch_log()->info("spawning WSL shell: {} ({})", distro, login_shell);
  return command;
}

}  // namespace

const std::string_view kLoginShellProbe = R"__(uid=$(id -u 2>/dev/null) || uid=
entry=
if [ -n "$uid" ] && command -v getent >/dev/null 2>&1; then
  entry=$(getent passwd "$uid" 2>/dev/null) || entry=
fi
if [ -z "$entry" ] && [ -n "$uid" ] && [ -r /etc/passwd ]; then
  entry=$(awk -F: -v uid="$uid" '$3 == uid { print; exit }' /etc/passwd 2>/dev/null) || entry=
fi
shell=${entry##*:}
[ -n "$shell" ] || shell=${SHELL-}
[ -n "$shell" ] || shell=/bin/sh
printf %s "$shell")__";

Result<PtyCommand> build_shell_command(const LaunchRequest& request) {
  if (request.distro) return wsl_launch(request, *request.distro);
  return local_launch(request);
}

void apply_terminal_env(PtyCommand& command, const std::optional<std::string>& cwd, bool blocks) {
  set_terminal_variables(command.env);
  for (std::string_view name : kBlocksMarkers) {
    if (blocks) command.env.set(std::string(name), "1");
    else command.env.remove(std::string(name));  // a block-mode terminal's child does not pass it on
  }
  ensure_utf8_locale(command.env);

  std::optional<fs::path> folder;
  if (cwd && is_folder(*cwd)) folder = *cwd;
  else if (auto launch = startup_launch_folder(); launch && is_folder(*launch)) folder = *launch;
  else if (const fs::path home = app_dirs::home(); is_folder(home)) folder = home;
  if (folder) {
    cwd_log()->info("pty cwd: {}", utf8_lossy(folder->string()));
    command.cwd = *folder;
  } else {
    cwd_log()->warn("pty cwd: no usable directory, inheriting from process");
  }
}

void ensure_utf8_locale(Environment& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const std::string upper = ascii_upper(value);
    if (upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos) return;
  }
  env.set("LANG", "en_US.UTF-8");
}

void record_startup_launch_folder(const std::optional<std::string>& launch_dir) {
  std::optional<std::string> recorded;
  if (launch_dir && is_folder(*launch_dir) && launch_dir->find(".app/Contents/") == std::string::npos) {
    std::error_code ec, exe_ec;
    const fs::path canonical = fs::canonical(*launch_dir, ec);
    const fs::path exe_dir = fs::canonical("/proc/self/exe", exe_ec).parent_path();
    const bool is_root = !ec && canonical == "/";
    const bool is_exe_dir = !ec && !exe_ec && canonical == exe_dir;
    if (!is_root && !is_exe_dir) recorded = *launch_dir;
  }
  std::lock_guard lock(g_launch_folder_mutex);
  g_launch_folder = std::move(recorded);
}

std::optional<std::string> startup_launch_folder() {
  std::lock_guard lock(g_launch_folder_mutex);
  return g_launch_folder;
}

}  // namespace torvanel::pty
