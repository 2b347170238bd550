#pragma once
// Continuing a finished child session from the interface: harness_followup_child_session
// checks the request, finds the child as the asking session sees it, runs the child once more
// with the follow-up text after its stored history (on its model route, or on its ACP agent
// for an "acp:" child), waits for that run and answers its outcome with the child's record as
// the run left it. Nothing of the run is streamed to the page; what it journals is journaled.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "host/command.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/subagents/child_runs.hpp"

namespace torvanel::harness {

struct FollowUpChildRequest {
  std::string parent_session_id;
  std::string child_id;
  std::string message;
  std::string model_id;  // used when the child's record names no model of its own
  std::optional<std::string> bot_id;
  std::optional<std::string> provider;
  std::optional<std::string> workspace_root;
  std::vector<std::string> allowed_roots;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<PermissionMode> permission_mode;
  std::optional<CompactionMode> compaction_mode;  // none: balanced
  LocalProviderSettings local_settings;
  std::optional<std::string> api_key_override;
  std::map<std::string, std::string> provider_keys;
  std::optional<std::string> lane_policy;
  std::vector<std::string> lane_models;
};

constexpr auto json_fields(jsonrecord::Of<FollowUpChildRequest> r) {
  using R = FollowUpChildRequest;
  return r.table("FollowUpChildRequest", r.field("parentSessionId", &R::parent_session_id),
                 r.field("childId", &R::child_id), r.field("message", &R::message), r.field("modelId", &R::model_id),
                 r.field("botId", &R::bot_id), r.field("provider", &R::provider),
                 r.field("workspaceRoot", &R::workspace_root), r.given("allowedRoots", &R::allowed_roots),
                 r.field("sandboxMode", &R::sandbox_mode), r.field("permissionMode", &R::permission_mode),
                 r.field("compactionMode", &R::compaction_mode), r.given("localSettings", &R::local_settings),
                 r.field("apiKeyOverride", &R::api_key_override), r.given("providerKeys", &R::provider_keys),
                 r.field("lanePolicy", &R::lane_policy), r.given("laneModels", &R::lane_models));
}

inline constexpr std::string_view kFollowUpMessageRequired = "INVALID_REQUEST: follow-up message is required";

// {request} -> the run's status, ids, ok, summary/failure, counts and the child's record.
host::Answer harness_followup_child_session(const host::Invocation& inv);

// The command waits for the child's whole run: the pool.
inline constexpr std::array<host::CommandRow, 1> kChildFollowupCommands{{
    {"harness_followup_child_session", host::Placement::Pool, host::answer<harness_followup_child_session>},
}};

}  // namespace torvanel::harness
