#include "modules/shell/commands.hpp"

#include <memory>
#include <system_error>

#include "host/invocation.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/one_shot.hpp"
#include "modules/shell/session.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::shell {

namespace {

using workspace::WorkspaceEnv;
using workspace::WorkspaceRegistry;

// Runs `body` on a thread of its own (its wait may last minutes), owned by the shell state,
// and answers from there. Without the state the body fails at once: it answers here.
template <class F>
void answer_on_own_thread(host::Invocation&& inv, F body) {
  auto run = [body](host::Invocation& call) {
    try {
      call.respond(body(call));
    } catch (...) {
      host::answer_exception(call, std::current_exception());
    }
  };
  auto state = inv.state<ShellState>();
  if (!state) return run(inv);
  auto held = std::make_shared<host::Invocation>(std::move(inv));
  try {
    (*state)->commands.start("torvanel-shell-run", [held, run](std::stop_token) { run(*held); });
  } catch (const std::system_error&) {
    run(*held);  // no thread to be had: the caller waits instead
  }
}

Result<ordered_json> run_command_body(const host::Invocation& inv) {
  auto command = TRY(inv.arg<std::string>("command"));
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  auto timeout = TRY(inv.arg<std::optional<std::uint64_t>>("timeoutSecs"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  auto state = TRY(inv.state<ShellState>());
  auto result = TRY(run_detachable_command(*state, *registry, command, cwd, env, timeout));
  return to_json(result);
}

Result<ordered_json> session_run_body(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto command = TRY(inv.arg<std::string>("command"));
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  auto timeout = TRY(inv.arg<std::optional<std::uint64_t>>("timeoutSecs"));
  auto env = TRY(inv.arg<std::optional<WorkspaceEnv>>("workspace"));
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  auto state = TRY(inv.state<ShellState>());
  auto result = TRY(shell_session_run_impl(*state, *registry, id, command, cwd, timeout, env));
  return to_json(result);
}

}  // namespace

void shell_run_command(host::Invocation&& inv) { answer_on_own_thread(std::move(inv), run_command_body); }

void shell_session_run(host::Invocation&& inv) { answer_on_own_thread(std::move(inv), session_run_body); }

Result<ordered_json> shell_session_open(const host::Invocation& inv) {
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  auto state = TRY(inv.state<ShellState>());
  return ordered_json(TRY(shell_session_open_impl(*state, *registry, cwd, env)));
}

Result<json> shell_session_close(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto state = TRY(inv.state<ShellState>());
  shell_session_close_impl(*state, id);
  return json(nullptr);
}

Result<ordered_json> shell_bg_spawn(const host::Invocation& inv) {
  auto command = TRY(inv.arg<std::string>("command"));
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  auto state = TRY(inv.state<ShellState>());
  return ordered_json(TRY(background_shell_spawn(*state, *registry, command, cwd, env)));
}

Result<ordered_json> shell_bg_logs(const host::Invocation& inv) {
  auto handle = TRY(inv.arg<std::uint32_t>("handle"));
  // Callers use both spellings of the offset.
  auto since = TRY(inv.arg<std::optional<std::uint64_t>>("sinceOffset"));
  if (!since) since = TRY(inv.arg<std::optional<std::uint64_t>>("since_offset"));
  auto state = TRY(inv.state<ShellState>());
  return to_json(TRY(background_shell_logs(*state, handle, since.value_or(0))));
}

Result<json> shell_bg_kill(const host::Invocation& inv) {
  auto handle = TRY(inv.arg<std::uint32_t>("handle"));
  auto state = TRY(inv.state<ShellState>());
  background_shell_kill(*state, handle);
  return json(nullptr);
}

Result<ordered_json> shell_bg_list(const host::Invocation& inv) {
  auto state = TRY(inv.state<ShellState>());
  ordered_json list = ordered_json::array();
  for (const auto& summary : background_shell_list(*state)) list.push_back(to_json(summary));
  return list;
}

}  // namespace torvanel::shell
