#include "modules/shell/session.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <shared_mutex>

#include "core/app_dirs.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/pty/wsl.hpp"
#include "modules/shell/one_shot.hpp"

namespace torvanel::shell {

namespace {

std::atomic<std::uint64_t> g_open_counter{0};

// splitmix64: a well-mixed value from the counter, the clock and the process id.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

bool is_existing_folder(std::string_view text, const workspace::WorkspaceEnv& workspace) {
  auto host = workspace::to_host_path(text, workspace);
  if (!host) return false;
  std::error_code ec;
  return std::filesystem::is_directory(*host, ec);
}

std::string session_cwd(ShellSession& session) {
  std::lock_guard lock(session.cwd_mutex);
  return session.cwd;
}

}  // namespace

ordered_json to_json(const ShellSessionRunResult& result) {
  ordered_json out = to_json(result.run);
  out.erase("detached");
  out.erase("handle");
  out["cwd_after"] = result.cwd_after;
  return out;
}

std::string make_session_marker() {
  const std::uint64_t n = g_open_counter.fetch_add(1);
  const auto nanos = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const std::uint64_t value = mix(n ^ mix(nanos ^ mix(static_cast<std::uint64_t>(::getpid()))));
  return fmt::format("__TORVANEL_CWD_{:016x}_{:016x}__", value, n);
}

std::string session_script(std::string_view command, std::string_view marker) {
  return fmt::format("{}\n__torvanel_rc=$?\nprintf '\\n%s%s\\n' '{}' \"$(pwd)\"\nexit $__torvanel_rc\n", command,
                     marker);
}

SplitOutput split_marker_output(std::string_view output, std::string_view marker) {
  const auto k = output.find(marker);
  if (k == std::string_view::npos) return {std::string(output), std::nullopt};
  std::string_view before = output.substr(0, k);
  while (!before.empty() && before.back() == '\n') before.remove_suffix(1);
  std::string_view rest = output.substr(k + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  return {std::string(before), std::string(trim_whitespace(rest))};
}

Result<std::uint32_t> shell_session_open_impl(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                              const std::optional<std::string>& cwd,
                                              const workspace::WorkspaceEnv& workspace) {
  TRY(resolve_command_cwd(registry, cwd, workspace));
  std::string start;
  if (cwd && !cwd->empty()) {
    start = *cwd;
  } else if (!workspace.is_local()) {
    start = TRY(pty::resolve_wsl_home(workspace.distro));
  } else {
    const auto home = app_dirs::home();
    start = home.empty() ? "/" : path_to_slash_string(home);
  }
  auto session = std::make_shared<ShellSession>();
  session->marker = make_session_marker();
  session->workspace = workspace;
  session->cwd = std::move(start);
  const std::uint32_t id = state.next_session_id.fetch_add(1);
  std::unique_lock lock(state.sessions_mutex);
  state.sessions[id] = std::move(session);
  return id;
}

Result<ShellSessionRunResult> shell_session_run_impl(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                                     std::uint32_t id, std::string_view command,
                                                     const std::optional<std::string>& cwd,
                                                     std::optional<std::uint64_t> timeout_secs,
                                                     const std::optional<workspace::WorkspaceEnv>& workspace) {
  std::shared_ptr<ShellSession> session;
  {
    std::shared_lock lock(state.sessions_mutex);
    auto it = state.sessions.find(id);
    if (it != state.sessions.end()) session = it->second;
  }
  if (!session) return fail(std::string(kNoShellSession));
  const workspace::WorkspaceEnv run_workspace = workspace.value_or(session->workspace);
  TRY(resolve_command_cwd(registry, cwd, run_workspace));
  const auto limit = clamp_timeout_secs(timeout_secs);

  const std::string trimmed(trim_whitespace(command));
  if (trimmed.empty()) return fail("empty command");
  if (session->first_run.load() && cwd && !cwd->empty() && is_existing_folder(*cwd, run_workspace)) {
    std::lock_guard lock(session->cwd_mutex);
    session->cwd = *cwd;
  }
  const std::string folder = session_cwd(*session);
  auto run = TRY(run_shell_command(session_script(trimmed, session->marker), folder, run_workspace, limit));
  session->first_run.store(false);

  auto split = split_marker_output(run.stdout_text, session->marker);
  if (split.folder && is_existing_folder(*split.folder, session->workspace)) {
    std::lock_guard lock(session->cwd_mutex);
    session->cwd = *split.folder;
  }
  run.stdout_text = std::move(split.stdout_text);
  return ShellSessionRunResult{std::move(run), workspace::normalize_slashes(session_cwd(*session))};
}

void shell_session_close_impl(ShellState& state, std::uint32_t id) {
  std::unique_lock lock(state.sessions_mutex);
  state.sessions.erase(id);
}

}  // namespace torvanel::shell
