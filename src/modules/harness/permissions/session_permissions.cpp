#include "modules/harness/permissions/session_permissions.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "core/clock.hpp"
#include "modules/harness/journal/file_stem.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kSandboxEvent = "sandbox/mode";
constexpr std::string_view kApprovalEvent = "approval/policy";
constexpr std::string_view kPresetEvent = "permission/preset";

constexpr std::array<SandboxMode, 4> kPresetSandbox{SandboxMode::ReadOnly, SandboxMode::WorkspaceWrite,
                                                    SandboxMode::DangerFullAccess, SandboxMode::DangerFullAccess};
constexpr std::array<ApprovalPolicy, 4> kPresetApproval{ApprovalPolicy::Ask, ApprovalPolicy::AskUnsafe,
                                                        ApprovalPolicy::Ask, ApprovalPolicy::Never};

template <class E, std::size_t N>
std::optional<E> parse_name(std::string_view name, const std::array<std::string_view, N>& names) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<E>(it - names.begin());
}

std::optional<std::string> string_member(const json& event, std::string_view key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Applies one journaled event; anything that is not a well-formed permission event is skipped.
void replay(SessionPermissionState& state, const json& event) {
  if (!event.is_object()) return;
  auto type = string_member(event, "type");
  if (!type) return;
  if (*type == kPresetEvent) {
    auto name = string_member(event, "preset");
    if (auto preset = name ? parse_permission_preset(*name) : std::nullopt) state = preset_state(*preset);
  } else if (*type == kSandboxEvent) {
    auto name = string_member(event, "mode");
    if (auto mode = name ? parse_sandbox_mode(*name) : std::nullopt) {
      state.sandbox = *mode;
      state.preset = preset_of(state.sandbox, state.approval);
    }
  } else if (*type == kApprovalEvent) {
    auto name = string_member(event, "policy");
    if (auto policy = name ? parse_approval_policy(*name) : std::nullopt) {
      state.approval = *policy;
      state.preset = preset_of(state.sandbox, state.approval);
    }
  }
}

bool is_permission_event(const json& event) {
  if (!event.is_object()) return false;
  auto type = string_member(event, "type");
  return type && (*type == kPresetEvent || *type == kSandboxEvent || *type == kApprovalEvent);
}

// A valid preset event: every earlier event is overridden by it.
bool sets_both(const json& event) {
  auto name = string_member(event, "preset");
  return string_member(event, "type") == kPresetEvent && name && parse_permission_preset(*name);
}

json event_of(std::string_view type, std::string_view key, std::string_view name) {
  return json{{"type", type}, {key, name}, {"at", static_cast<std::uint64_t>(now_unix_ms())}};
}

}  // namespace

std::optional<SandboxMode> parse_sandbox_mode(std::string_view name) {
  return parse_name<SandboxMode>(name, kSandboxModeNames);
}
std::optional<ApprovalPolicy> parse_approval_policy(std::string_view name) {
  return parse_name<ApprovalPolicy>(name, kApprovalPolicyNames);
}
std::optional<PermissionPreset> parse_permission_preset(std::string_view name) {
  return parse_name<PermissionPreset>(name, kPermissionPresetNames);
}

std::optional<PermissionPreset> preset_of(SandboxMode sandbox, ApprovalPolicy approval) {
  for (std::size_t i = 0; i < kPresetSandbox.size(); ++i)
    if (kPresetSandbox[i] == sandbox && kPresetApproval[i] == approval) return static_cast<PermissionPreset>(i);
  return std::nullopt;
}

SessionPermissionState preset_state(PermissionPreset preset) {
  const auto i = static_cast<std::size_t>(preset);
  return {kPresetSandbox[i], kPresetApproval[i], preset};
}

ordered_json to_json(const SessionPermissionState& state) {
  ordered_json out = ordered_json::object();
  out["sandbox"] = std::string(wire_name(state.sandbox));
  out["approval"] = std::string(wire_name(state.approval));
  if (state.preset) out["preset"] = std::string(wire_name(*state.preset));
  return out;
}

SessionPermissionState session_permission_modes(PermissionStates& cache, JournalStore& journal,
                                                std::string_view session_id) {
  // The lock is held across a rebuild: an event journaled meanwhile drops its entry only after
  // this insert, so a rebuild that missed the event can never stay cached.
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.by_session.find(session_id); it != cache.by_session.end()) return it->second;
  // Newest first, back to the last preset event (which sets both settings) or the start.
  std::vector<json> newest_first;
  scan_session_journal(journal, session_id, [&](JournalRecord& record) {
    if (!is_permission_event(record.event)) return true;
    newest_first.push_back(std::move(record.event));
    return !sets_both(newest_first.back());
  });
  SessionPermissionState state;
  std::for_each(newest_first.rbegin(), newest_first.rend(), [&](const json& event) { replay(state, event); });
  cache.by_session.insert_or_assign(std::string(session_id), state);
  return state;
}

void store_permission_event(PermissionStates& cache, JournalStore& journal, std::string_view session_id,
                            const json& event) {
  journal_append(journal, session_id, event);
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.by_session.find(session_id); it != cache.by_session.end()) cache.by_session.erase(it);
}

namespace {

// The current state with one event applied the way replay applies it, so the answer and the
// next rebuild from the journal always agree.
SessionPermissionState journal_change(PermissionStates& cache, JournalStore& journal, std::string_view session_id,
                                      const json& event) {
  SessionPermissionState state = session_permission_modes(cache, journal, session_id);
  replay(state, event);
  store_permission_event(cache, journal, session_id, event);
  return state;
}

}  // namespace

SessionPermissionState set_session_sandbox_mode(PermissionStates& cache, JournalStore& journal,
                                                std::string_view session_id, SandboxMode mode) {
  return journal_change(cache, journal, session_id, event_of(kSandboxEvent, "mode", wire_name(mode)));
}

SessionPermissionState set_session_approval_policy(PermissionStates& cache, JournalStore& journal,
                                                   std::string_view session_id, ApprovalPolicy policy) {
  return journal_change(cache, journal, session_id, event_of(kApprovalEvent, "policy", wire_name(policy)));
}

SessionPermissionState set_session_permission_preset(PermissionStates& cache, JournalStore& journal,
                                                     std::string_view session_id, PermissionPreset preset) {
  store_permission_event(cache, journal, session_id, event_of(kPresetEvent, "preset", wire_name(preset)));
  return preset_state(preset);
}

SessionPermissionState apply_turn_permission_state(PermissionStates& cache, JournalStore& journal,
                                                   std::string_view session_id, std::optional<SandboxMode> sandbox,
                                                   std::optional<PermissionMode> mode) {
  SessionPermissionState state = session_permission_modes(cache, journal, session_id);
  if (sandbox && *sandbox != state.sandbox) state = set_session_sandbox_mode(cache, journal, session_id, *sandbox);
  if (mode) {
    static constexpr std::array<ApprovalPolicy, 3> kPolicyOfMode{ApprovalPolicy::Ask, ApprovalPolicy::AskUnsafe,
                                                                 ApprovalPolicy::Never};
    const ApprovalPolicy policy = kPolicyOfMode[static_cast<std::size_t>(*mode)];
    if (policy != state.approval) state = set_session_approval_policy(cache, journal, session_id, policy);
  }
  return state;
}

std::optional<std::filesystem::path> session_stop_marker_path(JournalStore& journal, std::string_view session_id) {
  std::optional<std::filesystem::path> dir;
  {
    std::lock_guard lock(journal.dir_mutex);
    dir = journal.dir;
  }
  if (!dir) return std::nullopt;
  return *dir / (sanitize_session_file_stem(session_id) + ".stop");
}

}  // namespace torvanel::harness
