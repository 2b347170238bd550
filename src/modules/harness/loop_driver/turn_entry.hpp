#pragma once
// Where every agent turn enters: harness_run_turn readies the harness (folders, the
// session flags, extra roots), picks the model past rate-limited ones, registers the turn as
// its session's running turn (cancelling an older one), opens its mutation turn, applies the
// request's permission modes, runs the turn loop and cleans up. harness_start_turn is the
// page's command around it, with a sink that forwards every event on the page's channel.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/session_flags.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/harness/loop_driver/turn_request.hpp"
#include "modules/harness/model_router/route.hpp"
#include "modules/harness/permissions/permission_states.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kTurnLogTarget = "torvanel_lib::modules::harness::loop_driver";

// The permission mode that stands for an approval policy in the same position.
PermissionMode permission_mode_of(ApprovalPolicy policy);

// The whole text of "session-state.json": one object of session id -> flags (each an object,
// or an array of one to four values); a key named twice, a session lacking planMode, a value
// of the wrong type or anything but white space after the object fails it.
Result<std::map<std::string, SessionFlags>> parse_session_flags(std::string_view text);

// Reads <local data>/torvanel/session-state.json into the store: a file that parses replaces
// the map, anything else leaves it; the path is recorded either way.
void load_session_flags(SessionFlagsStore& store);

// Authorises each non-blank entry through the workspace registry (which refuses a
// file-system root); a refusal is logged as "[harness] cannot authorize extra root {}: {}"
// and the next entry is tried.
void authorize_extra_roots(host::AppContext& app, const std::vector<std::string>& roots);

// The route of a turn: the requested model unless it is rate limited, else the first
// fallback that is not blank, not the model itself, not limited and resolves (no provider,
// no key override), else the requested model once more, whose error is the turn's.
Result<ProviderRoute> choose_turn_route(const host::AppContext* app, const HarnessStartTurnRequest& request,
                                        RateLimitMarks& marks, std::string* chosen_id = nullptr);

// Runs one turn to its end: nothing, or the error text (a route failure before any event).
Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink,
                        const TurnServices& services);
Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink);
// The same, for work that can be cancelled from outside (a job): raising `stop` cancels the
// turn as its session's cancel does, also when it was raised before the turn registered.
Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink,
                        const TurnServices& services, const CancelToken* stop);
Status harness_run_stoppable_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state,
                                  TurnSink sink, const CancelToken* stop);

// {request, onEvent} -> null once the turn has ended (or was cancelled), else its error.
host::Answer harness_start_turn(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kTurnEntryCommands{{
    {"harness_start_turn", host::Placement::Pool, host::answer<harness_start_turn>, "onEvent"},
}};

}  // namespace torvanel::harness
