#pragma once
// Whether one tool call may run at once, must be refused, or needs the user's approval: the
// saved rules, then the security pre-check, then the session's approvals, then the turn's
// permission mode. Every decision also grades the call's risk (which never changes the
// action) and names its subject as `target`.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/permissions/rules.hpp"

namespace torvanel::harness {

enum class DecisionAction : std::uint8_t { Allow, Deny, Ask };
enum class RiskLevel : std::uint8_t { Low, Medium, High };
ordered_json to_json(DecisionAction action);
ordered_json to_json(RiskLevel risk);

inline constexpr std::string_view kRuleDenyDetail = "Blocked by a saved deny rule.";
inline constexpr std::string_view kRulesUnreadableReason = "rules:unreadable";
inline constexpr std::string_view kRulesUnreadableDetail =
    "Saved permission rules could not be read; fix or remove ai-permissions.json.";

struct PermissionDecision {
  DecisionAction action = DecisionAction::Ask;
  std::string reason;  // "rule:deny", "rule:allow", "mode:full:blocked", "session:allow", "mode:ask",
                       // "mode:approve-safe:safe", "mode:approve-safe:unsafe", "mode:full", "rules:unreadable"
  std::optional<std::string> detail;
  RiskLevel risk = RiskLevel::Medium;
  std::string target;  // the call's subject, may be empty
};

constexpr auto json_fields(jsonrecord::Of<PermissionDecision> r) {
  using R = PermissionDecision;
  return r.table("PermissionDecision", r.field("action", &R::action), r.field("reason", &R::reason),
                 r.field("detail", &R::detail), r.field("risk", &R::risk), r.field("target", &R::target));
}

// The risk grade of a call to the tool `name` (an alias as its tool).
RiskLevel tool_call_risk(std::string_view name, const json& args);

// `session_approvals` holds tool names and "<tool>:<target>" keys the user approved for the
// session. The call is judged by judged_tool_name(). Unreadable rules decide every call the
// pre-check lets through as "ask" with kRulesUnreadableReason, since a deny rule may be among
// them; the caller must put that question to the user even where it does not enforce approvals.
PermissionDecision decide_tool_permission(PermissionMode mode, const LoadedRules& rules,
                                          std::span<const std::string> session_approvals, std::string_view tool,
                                          const json& args);

}  // namespace torvanel::harness
