#pragma once
// What a stored bot brings to a turn: its system prompt (who it is, how it works, its standing
// instructions and memory, the memory all bots share) and its run settings (approval and
// permission mode, models, tool scope, working folder).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/bots/records.hpp"
#include "modules/bots/store.hpp"

namespace torvanel::bots {

inline constexpr std::string_view kWorkingRules =
    "## How you work\n"
    "- Communicate like a capable teammate: direct, concise, and focused on results rather than narrating every "
    "step.\n"
    "- Report what you found, what you changed, and anything that needs the user's decision.";

struct BotRunSettings {
  std::string bot_id;
  BotApprovalMode approval_mode = BotApprovalMode::Ask;
  std::string permission_mode;  // "ask", "approveSafe" or "full"
  std::optional<std::string> model_id;
  std::vector<std::string> fallback_models;
  std::optional<ToolScope> tool_scope;
  std::vector<std::string> always_allow;
  std::optional<std::string> working_dir;
};

constexpr auto json_fields(jsonrecord::Of<BotRunSettings> r) {
  using R = BotRunSettings;
  return r.table("BotRunSettings", r.field("botId", &R::bot_id), r.field("approvalMode", &R::approval_mode),
                 r.field("permissionMode", &R::permission_mode), r.nullable("modelId", &R::model_id),
                 r.field("fallbackModels", &R::fallback_models), r.nullable("toolScope", &R::tool_scope),
                 r.field("alwaysAllow", &R::always_allow), r.nullable("workingDir", &R::working_dir));
}

// ask, custom or none -> "ask"; edits and auto -> "approveSafe"; full -> "full".
std::string_view bot_permission_mode(std::optional<BotApprovalMode> mode);

// The prompt of the bot in thread `thread_id`, or "This bot no longer exists.".
Result<std::string> build_bot_system_prompt(BotStore& store, std::string_view bot_id, std::string_view thread_id);
Result<BotRunSettings> load_bot_run_settings(BotStore& store, std::string_view bot_id);
// The settings with their keys in byte order, as the control routes write every value.
json write_bot_settings_json(const BotRunSettings& settings);

}  // namespace torvanel::bots
