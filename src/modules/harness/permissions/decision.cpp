/*
 * Grades calls by risk and decides whether a call is allowed, denied or put to the user.
 * decide_tool_permission settles the tool name and subject once, then goes through its sources in
 * a fixed order: deny rules, the security pre-check, unreadable rules, allow rules, session
 * approvals and last the mode. The first with an answer wins, and the reason string records it.
 * The risk grade is reported with the decision and bears on the outcome here only through
 * approve_safe_asks, which calls back into tool_call_risk.
 */
#include "modules/harness/permissions/decision.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/harness/permissions/approve_safe.hpp"
#include "modules/harness/permissions/subject.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/precheck.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::string_view, 33> kLowRiskTools{
    "lsp",
    "list_dir",
    "torvgrep",
    "repo_map",
    "ask_user",
    "mcp_list",
    "job_list",
    "read_file",
    "web_fetch",
    "todo_read",
    "read_image",
    "repo_index",
    "load_skill",
    "read_spill",
    "web_search",
    "wait_agent",
    "job_status",
    "grep_search",
    "list_skills",
    "list_agents",
    "find_by_name",
    "memory_search",
    "team_task_get",
    "schedule_list",
    "mcp_get_prompt",
    "team_task_list",
    "blackboard_read",
    "mcp_list_prompts",
    "mcp_read_resource",
    "mcp_server_status",
    "mcp_list_resources",
    "update_session_title",
    "list_subagent_models",
};
constexpr std::array<std::string_view, 4> kHighRiskTools{"bash_kill", "delete_file", "rollback_turn",
                                                         "restore_checkpoint"};
// Plain substrings looked for in the lowercased command, so entries must be lower-case: "chmod -R
// 777" is found as "chmod -r 777".
constexpr std::array<std::string_view, 20> kDestructiveCommands{
    "rm -",
    "rm ",
    "sudo ",
    "dd ",
    "mkfs",
    "format ",
    "shutdown",
    "reboot",
    "git push --force",
    "git push -f",
    "git reset --hard",
    "chmod -r 777",
    "chown -r",
    "$(",
    "`",
    "-enc",
    "-encodedcommand",
    "invoke-expression",
    "iex",
    "remove-item",
};
constexpr std::array<std::string_view, 4> kDestructiveSql{"drop ", "truncate ", "delete ", "alter "};
constexpr std::array<std::string_view, 10> kReadingBrowserActions{
    "find", "back", "state", "reload", "extract", "navigate", "snapshot", "wait_for", "list_tabs", "screenshot",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An empty needle is found in any text, so a declared size larger than its list would leave a
// spare slot that grades each command or query High.
template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// Each approval's tool part is read as its tool, like the call's name.
bool session_approved(std::span<const std::string> approvals, std::string_view tool, std::string_view subject) {
  for (const auto& entry : approvals) {
    // Only the first colon splits an entry, so a subject may hold colons of its own:
    // "run_command:npm run a:b" has the subject "npm run a:b".
    const auto colon = entry.find(':');
    const std::string_view head = std::string_view(entry).substr(0, colon);
    if (canonical_tool_name(head) != tool) continue;
    // An entry without a colon approves the tool for any subject; "run_command:ls" approves that
    // exact subject and not "ls -l".
    if (colon == std::string::npos) return true;
    if (std::string_view(entry).substr(colon + 1) == subject) return true;
  }
  return false;
}

}  // namespace

ordered_json to_json(DecisionAction action) {
  // The enumerator's number is the index, so the names must keep the enum's order.
  static constexpr std::array<std::string_view, 3> kNames{"allow", "deny", "ask"};
  return std::string(kNames[static_cast<std::size_t>(action)]);
}

ordered_json to_json(RiskLevel risk) {
  static constexpr std::array<std::string_view, 3> kNames{"low", "medium", "high"};
  return std::string(kNames[static_cast<std::size_t>(risk)]);
}

RiskLevel tool_call_risk(std::string_view name, const json& args) {
  name = canonical_tool_name(name);
  if (contains(kLowRiskTools, name)) return RiskLevel::Low;
  if (contains(kHighRiskTools, name)) return RiskLevel::High;
  if (name == "run_command" || name == "bash_background") {
    return holds_any(unicode_lower(permission_subject(name, args)), kDestructiveCommands) ? RiskLevel::High
                                                                                          : RiskLevel::Medium;
  }
  if (name == "execute_sql") {
    auto sql = sql_query_arg(args);
    // A missing or non-string query becomes empty text, matches nothing and is graded Low.
    std::string query = sql && sql->is_string() ? sql->get<std::string>() : std::string();
    return holds_any(unicode_lower(trim_whitespace(query)), kDestructiveSql) ? RiskLevel::High : RiskLevel::Low;
  }
  if (name == "browser") {
    auto action = string_arg(args, "action");
    // A missing or unlisted action is Medium here, but High for computer_use below.
    return action && contains(kReadingBrowserActions, *action) ? RiskLevel::Low : RiskLevel::Medium;
  }
  if (name == "computer_use") {
    auto action = string_arg(args, "action");
    return action && (*action == "find" || *action == "capture") ? RiskLevel::Low : RiskLevel::High;
  }
  // A tool that no table or branch above names lands here, new ones included.
  return RiskLevel::Medium;
}

PermissionDecision decide_tool_permission(PermissionMode mode, const LoadedRules& rules,
                                          std::span<const std::string> session_approvals, std::string_view tool_name,
                                          const json& args) {
  // The later steps judge by this name and not the one the call came with, so rules, pre-check and
  // approvals agree on the tool.
  const std::string tool = judged_tool_name(tool_name, args);
  PermissionDecision d;
  d.target = permission_subject(tool, args);
  d.risk = tool_call_risk(tool, args);
  auto answer = [&](DecisionAction action, std::string_view reason, std::optional<std::string> detail = {}) {
    d.action = action;
    d.reason = reason;
    d.detail = std::move(detail);
    return d;
  };

  bool allowed_by_rule = false;
  if (!rules.unreadable) {
    bool denied = false;
    // The loop does not stop at a match, because a deny anywhere in the list beats an allow,
    // whichever comes first.
    for (const auto& rule : rules.rules) {
      if (!permission_rule_matches(rule, tool, d.target)) continue;
      (rule.action == RuleAction::Deny ? denied : allowed_by_rule) = true;
    }
    if (denied) return answer(DecisionAction::Deny, "rule:deny", std::string(kRuleDenyDetail));
  }
  // Placed before the allow rule, the session approval and the mode, so none of them can let a
  // blocked call through. The reason reads mode:full:blocked in every mode.
  PrecheckResult precheck = security_precheck_tool_call(tool, args);
  if (precheck.verdict == PrecheckVerdict::Blocked)
    return answer(DecisionAction::Deny, "mode:full:blocked", std::move(precheck.refusal));
  // With unreadable rules a deny rule may have gone unseen, so even Full mode asks.
  if (rules.unreadable) return answer(DecisionAction::Ask, kRulesUnreadableReason, std::string(kRulesUnreadableDetail));
  if (allowed_by_rule) return answer(DecisionAction::Allow, "rule:allow");
  if (session_approved(session_approvals, tool, d.target)) return answer(DecisionAction::Allow, "session:allow");
  switch (mode) {
    // Asks even about a call the pre-check found passive.
    case PermissionMode::Ask: return answer(DecisionAction::Ask, "mode:ask");
    case PermissionMode::ApproveSafe:
      // A call that only reads is safe; one that changes something is safe unless it is of a
      // kind the mode names as potentially unsafe.
      return precheck.verdict == PrecheckVerdict::Passive || !approve_safe_asks(tool, args)
                 ? answer(DecisionAction::Allow, "mode:approve-safe:safe")
                 : answer(DecisionAction::Ask, "mode:approve-safe:unsafe");
    case PermissionMode::Full: break;
  }
  return answer(DecisionAction::Allow, "mode:full");
}

}  // namespace torvanel::harness
