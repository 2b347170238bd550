#include "modules/harness/team/team_commands.hpp"

#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/team/team_tasks.hpp"

namespace torvanel::harness {

namespace {

// The harness state with its board folder recorded, and the key of the session's tree. The
// registry's lock is let go before any caller takes the store's.
Result<std::pair<std::shared_ptr<HarnessState>, std::string>> team_of(const host::Invocation& inv,
                                                                      const std::string& session_id) {
  auto state = TRY(inv.state<HarnessState>());
  init_harness_dir(*state->teams);
  std::string key = resolve_root_session_id(*state->subagents, session_id);
  return std::pair{std::move(state), std::move(key)};
}

}  // namespace

host::Answer harness_get_team_state(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto [state, key] = TRY(team_of(inv, session_id));
  return write_team_view_json(get_team_view(*state->teams, key));
}

host::Answer harness_set_team_mode(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto enabled = TRY(inv.arg<bool>("enabled"));
  auto [state, key] = TRY(team_of(inv, session_id));
  return write_team_view_json(TRY(set_team_enabled(*state->teams, key, enabled)));
}

}  // namespace torvanel::harness
