#pragma once
// The request of one agent turn, as the page sends it to harness_start_turn and as the
// control plane, schedules, bots and the ACP agent mode build it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

struct HarnessStartTurnRequest {
  std::string session_id;  // key of the running turn, flags, journal ...
  std::string model_id;    // also the key of the rate-limit marks
  std::optional<std::string> bot_id;
  std::optional<std::string> provider;  // for model_id only, not for the fallbacks
  std::vector<ChatMessage> messages;    // ends with the user's new message
  std::optional<std::string> workspace_root;
  std::vector<std::string> allowed_roots;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<PermissionMode> permission_mode;
  std::optional<CompactionMode> compaction_mode;  // none: balanced
  std::optional<std::string> system_prompt;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> thinking_level;
  LocalProviderSettings local_settings;
  std::optional<std::string> api_key_override;  // for model_id only
  std::map<std::string, std::string> provider_keys;
  std::optional<std::string> lane_policy;  // "auto", "max" ...
  std::vector<std::string> lane_models;
  std::vector<std::string> fallback_models;
  std::optional<bool> team_enabled;
  std::optional<std::uint64_t> max_subagent_depth;  // none: 2
  // Set by the control plane for the turns it starts (never read from a request): the peer
  // that asked for the turn may deny its approvals but never grant them.
  bool from_control_plane = false;
};

// By name every key but sessionId, modelId and messages may be left out; a list, the key map
// and localSettings refuse null when given. By position the first sixteen values are needed
// (null for an absent optional one) and the last six may be left off.
constexpr auto json_fields(jsonrecord::Of<HarnessStartTurnRequest> r) {
  using R = HarnessStartTurnRequest;
  return r.table("HarnessStartTurnRequest",                                                             //
                 r.field("sessionId", &R::session_id), r.field("modelId", &R::model_id),                //
                 r.positional("botId", &R::bot_id), r.positional("provider", &R::provider),             //
                 r.field("messages", &R::messages), r.positional("workspaceRoot", &R::workspace_root),  //
                 r.given("allowedRoots", &R::allowed_roots), r.positional("sandboxMode", &R::sandbox_mode),
                 r.positional("permissionMode", &R::permission_mode),
                 r.positional("compactionMode", &R::compaction_mode), r.positional("systemPrompt", &R::system_prompt),
                 r.positional("temperature", &R::temperature), r.positional("maxTokens", &R::max_tokens),
                 r.positional("thinkingLevel", &R::thinking_level), r.given("localSettings", &R::local_settings),
                 r.positional("apiKeyOverride", &R::api_key_override), r.given("providerKeys", &R::provider_keys),
                 r.field("lanePolicy", &R::lane_policy), r.given("laneModels", &R::lane_models),
                 r.given("fallbackModels", &R::fallback_models), r.field("teamEnabled", &R::team_enabled),
                 r.field("maxSubagentDepth", &R::max_subagent_depth));
}

}  // namespace torvanel::harness
