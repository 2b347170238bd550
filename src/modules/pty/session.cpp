#include "modules/pty/session.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "modules/pty/launch.hpp"
#include "modules/pty/output.hpp"
#include "modules/pty/process_tree.hpp"
#include "modules/pty/shells.hpp"

namespace torvanel::pty {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> pty_log() { return log::get("torvanel_lib::modules::pty"); }

// The workspace as the warning names it.
std::string debug_form(const workspace::WorkspaceEnv& env) {
  if (env.is_local()) return "Local";
  return fmt::format("Wsl {{ distro: {} }}", quote_debug(env.distro));
}

Status usable_cwd(workspace::WorkspaceRegistry& registry, const std::string& cwd, const workspace::WorkspaceEnv& env) {
  const fs::path host = TRY(workspace::to_host_path(cwd, env));
  auto canonical = workspace::canonicalize_path(host);
  if (!canonical) return fail("cwd not accessible: " + canonical.error());
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return fail("cwd is not a directory: " + utf8_lossy(canonical->string()));
  TRY(workspace::workspace_registry_register(registry, *canonical));
  return ok();
}

// Kills a spawned child unless disarmed: an open that fails after the spawn leaves nothing.
class ChildGuard {
 public:
  explicit ChildGuard(std::shared_ptr<PtyChild> child) : child_(std::move(child)) {}
  ~ChildGuard() {
    if (!child_) return;
    child_->mark_killed();
    signal_terminal_tree(child_->pid());
    (void)child_->kill();
    kill_terminal_tree(child_->pid());
    child_->reap();
  }
  void disarm() { child_.reset(); }

 private:
  std::shared_ptr<PtyChild> child_;
};

}  // namespace

std::optional<std::string> resolve_pty_cwd(workspace::WorkspaceRegistry& registry,
                                           const std::optional<std::string>& cwd, const workspace::WorkspaceEnv& env) {
  if (!cwd) return std::nullopt;
  const std::string trimmed(trim_whitespace(*cwd));
  if (trimmed.empty()) return std::nullopt;
  if (auto st = usable_cwd(registry, trimmed, env); !st) {
    log::get("torvanel_lib::modules::workspace")
        ->warn("pty cwd {} unusable in {} ({}); opening home", trimmed, debug_form(env), st.error());
    return std::nullopt;
  }
  return trimmed;
}

Result<std::shared_ptr<PtySession>> pty_open_session(std::uint32_t id, const OpenRequest& request,
                                                     const std::shared_ptr<PtyState>& state, host::Host* host) {
  std::lock_guard lifecycle(pty_lifecycle_lock());
  PtyPair pair = TRY(open_pty_pair(request.rows, request.cols));
  LaunchRequest launch;
  launch.cwd = request.cwd;
  if (!request.workspace.is_local()) launch.distro = request.workspace.distro;
  launch.blocks = request.blocks;
  launch.shell = resolve_shell_override(request.shell);
  PtyCommand command = TRY(build_shell_command(launch));

  std::shared_ptr<PtyChild> child = TRY(spawn_on_pty(command, pair));
  pair.subordinate.reset();
  ChildGuard guard(child);
  std::shared_ptr<PtyMaster> master = TRY(PtyMaster::create(std::move(pair.master)));
  auto writer = std::make_shared<PtyWriter>();
  writer->master = master;

  auto session = std::make_shared<PtySession>();
  session->pid = child->pid();
  // The child leads a session of its own: the whole tree goes with the terminal, and with
  // the program.
  if (session->pid > 0) {
    session->job = session->pid;
    keep_for_exit(session->pid);
  }
  session->owner = request.owner;
  session->writer = writer;
  session->killer = child;
  session->master = master;

  auto output = std::make_shared<TerminalOutput>();
  output->id = id;
  output->host = host;
  output->state = state.get();
  output->on_data = request.on_data;
  output->on_exit = request.on_exit;
  output->master = master;
  output->writer = writer;
  output->exited = session->exited;
  output->input_at = session->input_at;
  output->child = child;
  output->opened = std::chrono::steady_clock::now();
  session->workers = TRY(start_output_workers(output));
  guard.disarm();
  return session;
}

std::optional<std::uint32_t> parse_pty_id(std::string_view header) {
  for (char c : header)
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  if (header.starts_with('+')) header.remove_prefix(1);
  if (header.empty() || !(header[0] >= '0' && header[0] <= '9')) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), id);
  if (ec != std::errc() || end != header.data() + header.size()) return std::nullopt;
  return id;
}

Status pty_write_bytes(PtyState& state, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  auto session = find_session(state, id);
  if (!session) {
    pty_log()->warn("pty_write: unknown id={}", id);
    return fail("no session");
  }
  // Before the write: its echo may be read before the write returns.
  session->input_at->store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (auto st = session->writer->write(bytes); !st) {
    pty_log()->debug("pty_write id={} failed: {}", id, st.error());
    return st;
  }
  return ok();
}

Status pty_resize_session(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  auto session = find_session(state, id);
  if (!session) {
    pty_log()->warn("pty_resize: unknown id={}", id);
    return fail("no session");
  }
  std::lock_guard lock(session->master_mutex);
  if (auto st = session->master->resize(rows, cols); !st) {
    pty_log()->warn("pty_resize id={} failed: {}", id, st.error());
    return st;
  }
  return ok();
}

void pty_close_session(PtyState& state, std::uint32_t id) {
  auto session = take_session(state, id);
  if (!session) {
    pty_log()->debug("pty_close: unknown id={}", id);
    return;
  }
  if (auto st = session->kill_child(); !st) pty_log()->debug("pty_close: kill id={} returned {}", id, st.error());
  pty_log()->info("pty closed id={}", id);
  drop_on_own_thread(state, id, std::move(session), true);
}

std::size_t pty_close_owned_by(PtyState& state, const std::string& owner) {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<PtySession>>> closed;
  {
    std::unique_lock lock(state.sessions_mutex);
    for (auto it = state.sessions.begin(); it != state.sessions.end();) {
      if (it->second->owner == owner) {
        closed.emplace_back(it->first, std::move(it->second));
        it = state.sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, session] : closed) {
    if (auto st = session->kill_child(); !st) pty_log()->debug("pty_close_all: kill id={} returned {}", id, st.error());
    drop_on_own_thread(state, id, std::move(session), false);
  }
  if (!closed.empty()) pty_log()->info("pty_close_all: reaped {} orphaned session(s)", closed.size());
  return closed.size();
}

Result<bool> pty_foreground_check(PtyState& state, std::uint32_t id, std::string_view command) {
  std::shared_lock lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) {
    pty_log()->warn("{}: unknown session id={}", command, id);
    return fail("no session");
  }
  const pid_t pid = it->second->pid;
  if (pid == 0) return false;
  return process_has_children(pid);
}

}  // namespace torvanel::pty
