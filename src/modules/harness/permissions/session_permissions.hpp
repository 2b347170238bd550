#pragma once
// Reading and changing a session's permission settings. A session whose journal holds no
// permission event works in the workspace and asks before anything unsafe
// ("workspace-write" / "ask-unsafe"); a stored event of any value, full access included, is
// honoured. Replay reads every permission event of the journal, however far back.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/permissions/permission_states.hpp"

namespace torvanel::harness {

std::optional<SandboxMode> parse_sandbox_mode(std::string_view name);
std::optional<ApprovalPolicy> parse_approval_policy(std::string_view name);
std::optional<PermissionPreset> parse_permission_preset(std::string_view name);

// The preset whose pair this is, trying them in code order; none when no preset has it.
std::optional<PermissionPreset> preset_of(SandboxMode sandbox, ApprovalPolicy approval);
SessionPermissionState preset_state(PermissionPreset preset);

// {"sandbox","approval","preset"?}, "preset" left out when the pair names none.
ordered_json to_json(const SessionPermissionState& state);

SessionPermissionState session_permission_modes(PermissionStates& cache, JournalStore& journal,
                                                std::string_view session_id);
// Journals the event and drops the session's cached state (the outcome of the append is not
// examined: with no journal folder nothing is kept).
void store_permission_event(PermissionStates& cache, JournalStore& journal, std::string_view session_id,
                            const json& event);
// Each journals its event even when the value is the current one, and answers the new state.
SessionPermissionState set_session_sandbox_mode(PermissionStates& cache, JournalStore& journal,
                                                std::string_view session_id, SandboxMode mode);
SessionPermissionState set_session_approval_policy(PermissionStates& cache, JournalStore& journal,
                                                   std::string_view session_id, ApprovalPolicy policy);
SessionPermissionState set_session_permission_preset(PermissionStates& cache, JournalStore& journal,
                                                     std::string_view session_id, PermissionPreset preset);

// A turn request's settings, applied before the turn runs: each given value that differs from
// the session's is journaled (a permission mode as its policy: ask -> ask, approve-safe ->
// ask-unsafe, full -> never); a request repeating the settings journals nothing.
SessionPermissionState apply_turn_permission_state(PermissionStates& cache, JournalStore& journal,
                                                   std::string_view session_id, std::optional<SandboxMode> sandbox,
                                                   std::optional<PermissionMode> mode);

// <journal folder>/<session file stem>.stop, or none before the folder is known.
std::optional<std::filesystem::path> session_stop_marker_path(JournalStore& journal, std::string_view session_id);

}  // namespace torvanel::harness
