/*
 * Each handler takes the shared harness state and its arguments from the invocation, returning
 * early through TRY when one of them is not to be had, and hands the work to a function on the
 * running turns or the interface waiters. A steering text is only queued and a compaction only
 * requested here.
 */
#include "modules/harness/loop_driver/control_commands.hpp"

#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"

namespace torvanel::harness {

host::Answer harness_steer_session(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto prompt = TRY(inv.arg<std::string>("prompt"));
  // A view into `prompt`; what gets queued is an own copy without the outer whitespace. The
  // refusal below is an ordinary answer with status "failed", not a command error.
  std::string_view trimmed = trim_whitespace(prompt);
  // A blank text is refused before any lookup, running turn or not.
  if (trimmed.empty()) return to_json(SteerResult{"failed", std::string(kSteerPromptRequired)});
  return to_json(queue_steer_message(*state->running_turns, session_id, std::string(trimmed)));
}

Result<json> harness_compact_session(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  return request_session_compaction(*state->running_turns, session_id);
}

Result<json> harness_is_session_running(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  return is_session_running(*state->running_turns, session_id);
}

Result<json> harness_resolve_ui_waiter(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto request_id = TRY(inv.arg<std::string>("requestId"));
  auto payload = TRY(inv.arg<json>("payload"));
  return deliver_ui_waiter_response(*state->ui_waiters, request_id, std::move(payload));
}

}  // namespace torvanel::harness
