#pragma once
// The page's controls of a running turn: steer it, ask for a compaction, ask whether it runs,
// and answer an interface-side tool's waiter. All in memory and never waiting.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_steer_session(const host::Invocation& inv);
Result<json> harness_compact_session(const host::Invocation& inv);
Result<json> harness_is_session_running(const host::Invocation& inv);
Result<json> harness_resolve_ui_waiter(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kTurnControlCommands{{
    {"harness_compact_session", host::Placement::Inline, host::answer<harness_compact_session>},
    {"harness_is_session_running", host::Placement::Inline, host::answer<harness_is_session_running>},
    {"harness_resolve_ui_waiter", host::Placement::Inline, host::answer<harness_resolve_ui_waiter>},
    {"harness_steer_session", host::Placement::Inline, host::answer<harness_steer_session>},
}};

}  // namespace torvanel::harness
