#pragma once
// Each session's permission settings: a sandbox mode (what the tools may touch), an approval
// policy (when the user is asked) and the preset that names the pair, when one does. The
// settings live only in the session's journal as events; this cache keeps the replayed result
// per session id until the next event for that session. Shared through HarnessState.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

enum class ApprovalPolicy : std::uint8_t { Ask, AskUnsafe, Never };
enum class PermissionPreset : std::uint8_t { ReadOnly, WorkspaceWrite, AskEverything, FullAccess };

inline constexpr std::array<std::string_view, 3> kApprovalPolicyNames = {"ask", "ask-unsafe", "never"};
inline constexpr std::array<std::string_view, 4> kPermissionPresetNames = {"read-only", "workspace-write",
                                                                           "ask-everything", "full-access"};

inline std::string_view wire_name(ApprovalPolicy p) { return kApprovalPolicyNames[static_cast<std::size_t>(p)]; }
inline std::string_view wire_name(PermissionPreset p) { return kPermissionPresetNames[static_cast<std::size_t>(p)]; }

struct SessionPermissionState {
  SandboxMode sandbox = SandboxMode::WorkspaceWrite;
  ApprovalPolicy approval = ApprovalPolicy::AskUnsafe;
  std::optional<PermissionPreset> preset = PermissionPreset::WorkspaceWrite;  // set exactly when the pair is a preset's
  bool operator==(const SessionPermissionState&) const = default;
};

struct PermissionStates {
  std::mutex mutex;
  std::map<std::string, SessionPermissionState, std::less<>> by_session;
};

}  // namespace torvanel::harness
