#include "modules/harness/tools/gate.hpp"

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/bots/store.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "modules/harness/permissions/decision.hpp"
#include "modules/harness/permissions/rules.hpp"
#include "modules/harness/permissions/subject.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/harness/tools/precheck.hpp"
#include "modules/harness/tools/spills.hpp"

namespace torvanel::harness {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 4> kCommandOutputTools = {"bash_run", "bash_logs", "run_command",
                                                                 "verify_project"};
constexpr std::array<std::string_view, 3> kUncountedTools = {"ask_user", "todo_read", "todo_write"};
constexpr std::size_t kReminderArgumentChars = 500;

ToolExecutionResult refusal(std::string text, Clock::time_point started) {
  ToolExecutionResult r = tool_failure(std::move(text));
  r.duration_ms = tool_elapsed_ms(started);
  return r;
}

std::string compact_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The name the call is judged by: an alias row of the table as its tool, then the subject
// rules' own judgement (other aliases, `mcp_call`).
std::string judged_name(const ToolTable& table, std::string_view name, const json& args) {
  if (const ToolRoute* route = find_tool_route(table, name)) name = route->primary;
  return judged_tool_name(name, args);
}

enum class Resolution { Once, Session, Always, Refused };

Resolution read_resolution(const json& answer) {
  if (!answer.is_object()) return Resolution::Refused;
  auto it = answer.find("resolution");
  if (it == answer.end()) it = answer.find("decision");
  if (it == answer.end() || !it->is_string()) return Resolution::Refused;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "approved" || text == "allowOnce" || text == "allow-once") return Resolution::Once;
  if (text == "allowSession" || text == "allow-session") return Resolution::Session;
  if (text == "allowAlways" || text == "allow-always") return Resolution::Always;
  return Resolution::Refused;
}

std::filesystem::path rules_file(const ToolGateSeams& seams) {
  return seams.rules_file ? *seams.rules_file : app_dirs::data_dir() / kRulesFileName;
}

// Saves an allow rule for exactly this target (the empty pattern for an empty one, never a
// blanket "*"), replacing an older rule of the tool with the same pattern. A failed save is
// not the call's failure.
void save_always_rule(const std::filesystem::path& file, const std::string& tool, std::string_view target) {
  const std::string pattern = escape_permission_pattern(target);
  (void)update_permission_rules(file, [&](std::vector<PermissionRule>& rules) {
    remove_rules_for_pattern(rules, tool, pattern);
    rules.push_back(PermissionRule{tool, pattern, RuleAction::Allow, now_unix_ms()});
  });
}

// Asks the user on the turn's stream. Answers a refusal text, or none to run the call.
std::optional<std::string> ask_user(std::string_view call_id, const std::string& tool, const json& arguments,
                                    const PermissionDecision& decision, bool rules_unreadable, ToolCallContext& ctx,
                                    const ToolGateSeams& seams) {
  UiWaiters& waiters = *ctx.harness.ui_waiters;
  RegisteredUiWaiter registered =
      register_ui_waiter(waiters, *ctx.harness.ui_waiter_ids, "approval", ctx.session_id, ctx.from_control_plane);
  if (!ctx.event_sink) {
    remove_ui_waiter(waiters, registered.request_id);
    return fmt::format(fmt::runtime(kNoApprovalStreamText), tool, decision.target);
  }
  ctx.event_sink(json{{"type", "tool-approval-request"},
                      {"requestId", registered.request_id},
                      {"callId", call_id},
                      {"toolName", tool},
                      {"target", decision.target},
                      {"input", arguments}});
  std::optional<json> answer = seams.wait(registered.waiter, seams.approval_limit, ctx.cancel);
  // Gone from the registry whatever ended the wait: a late answer finds no waiter.
  remove_ui_waiter(waiters, registered.request_id);
  if (!answer) {
    if (ctx.cancel.is_cancelled()) return std::string(kTurnCancelledText);
    return std::string(kUserDeniedText);
  }
  switch (read_resolution(*answer)) {
    case Resolution::Once: return std::nullopt;
    case Resolution::Session: {
      std::lock_guard lock(ctx.session_approvals->mutex);
      ctx.session_approvals->granted.insert(tool + ":" + decision.target);
      return std::nullopt;
    }
    case Resolution::Always:
      // A damaged rules file is not replaced on the way: the call runs once, nothing is saved.
      if (!rules_unreadable) save_always_rule(rules_file(seams), tool, decision.target);
      return std::nullopt;
    case Resolution::Refused: break;
  }
  return std::string(kUserDeniedText);
}

// The result's output redacted, and spilled when large.
void clean_output(ToolExecutionResult& result, std::string_view call_id, std::string_view called_name,
                  bool command_output, ToolCallContext& ctx) {
  if (result.result.is_null()) return;
  SpillStore& spills = *ctx.harness.spills;
  if (result.result.is_string()) {
    SpillResult spilled = spill_tool_output(spills, ctx.session_id, call_id, called_name,
                                            result.result.get_ref<const std::string&>(), command_output);
    result.result = std::move(spilled.text);
    return;
  }
  SpillResult spilled =
      spill_tool_output(spills, ctx.session_id, call_id, called_name, compact_text(result.result), command_output);
  if (spilled.spilled) {
    result.result = json{{"spilled", true},
                         {"spillId", spilled.spill_id ? json(*spilled.spill_id) : json(nullptr)},
                         {"preview", std::move(spilled.text)}};
    return;
  }
  result.result = redact_json_strings(std::move(result.result), command_output);
}

std::optional<std::string> repeat_reminder(const std::string& tool, const json& arguments, ToolCallContext& ctx) {
  for (auto pattern : kUncountedTools)
    if (match_permission_pattern(pattern, tool)) return std::nullopt;
  std::string text = compact_text(arguments);
  std::uint64_t count = 0;
  {
    ToolRepeats& repeats = *ctx.harness.tool_repeats;
    std::lock_guard lock(repeats.mutex);
    auto it = repeats.by_session.find(ctx.session_id);
    if (it == repeats.by_session.end()) it = repeats.by_session.emplace(ctx.session_id, ToolRepeat{}).first;
    ToolRepeat& last = it->second;
    if (last.count > 0 && last.tool == tool && last.arguments == text) {
      ++last.count;
    } else {
      last = ToolRepeat{tool, text, 1};
    }
    count = last.count;
  }
  if (count == 3) return std::string(kRepeatedCallReminder);
  if (count != 5 && count != 8) return std::nullopt;
  if (utf8_scalar_count(text) > kReminderArgumentChars)
    text = std::string(utf8_substr(text, 0, kReminderArgumentChars)) + "...";
  return fmt::format(fmt::runtime(kRepeatedCallDetail), tool, count, text);
}

std::vector<std::string> session_approval_list(SessionApprovals& approvals) {
  std::lock_guard lock(approvals.mutex);
  return {approvals.granted.begin(), approvals.granted.end()};
}

}  // namespace

bool is_command_output_tool(std::string_view name) {
  for (auto tool : kCommandOutputTools)
    if (tool == name) return true;
  return false;
}

json redact_json_strings(json value, bool command_output) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return command_output ? redact_command_output(text) : redact_sensitive_text(text);
  }
  if (value.is_object() || value.is_array())
    for (auto& item : value) item = redact_json_strings(std::move(item), command_output);
  return value;
}

namespace {

// The seam's lookup when a test gives one, else the application's bot store.
std::optional<bots::BotToolSelection> gate_bot_selection(const ToolGateSeams& seams, const ToolCallContext& ctx,
                                                         std::string_view bot_id) {
  if (seams.find_bot) return seams.find_bot(bot_id);
  auto store = ctx.app ? ctx.app->states.find<bots::BotStore>() : nullptr;
  if (!store) return std::nullopt;
  auto bot = bots::find_bot(*store, bot_id);
  if (!bot) return std::nullopt;
  return bots::BotToolSelection{std::move(bot->tool_scope), std::move(bot->always_allow)};
}

}  // namespace

ToolExecutionResult execute_tool_call(std::string_view call_id, std::string_view tool_name, const json& arguments,
                                      ToolCallContext& ctx, const ToolGateSeams& seams) {
  const Clock::time_point started = Clock::now();
  const ToolTable& table = seams.table ? *seams.table : builtin_tool_table();

  if (arguments.is_object()) {
    auto it = arguments.find("_parse_error");
    if (it != arguments.end() && it->is_string())
      return refusal(fmt::format(fmt::runtime(kInvalidToolArgumentsText), it->get_ref<const std::string&>()), started);
  }

  const std::string tool = judged_name(table, tool_name, arguments);
  PrecheckResult precheck = security_precheck_tool_call(tool, arguments, context_registry(ctx));
  if (precheck.verdict == PrecheckVerdict::Blocked)
    return refusal(precheck.refusal.value_or(std::string(kSecurityBlockedText)), started);

  if (ctx.bot_id) {
    std::optional<bots::BotToolSelection> bot = gate_bot_selection(seams, ctx, *ctx.bot_id);
    if (!bot) return refusal(std::string(kBotGoneText), started);
    // The call's own name and the tool an alias routes to: a bot denied `run_command` is
    // denied `bash_run` too, and one allowed `bash_run` may call it by that name.
    // The refusal names the tool the bot refused: the alias when only its own name was denied.
    if (!bots::bot_selection_allows(*bot, {tool_name, std::string_view(tool)})) {
      const std::string_view refused = bots::bot_selection_allows(*bot, tool) ? tool_name : std::string_view(tool);
      return refusal(fmt::format(fmt::runtime(kBotScopeRefusalText), refused), started);
    }
  }

  // Read afresh for every call, with or without an application handle, so an edit (a deny
  // rule above all) counts from the next call on.
  const LoadedRules rules = load_permission_rules(rules_file(seams));
  const std::vector<std::string> approvals = session_approval_list(*ctx.session_approvals);
  const PermissionDecision decision = decide_tool_permission(ctx.permission_mode, rules, approvals, tool, arguments);
  switch (decision.action) {
    case DecisionAction::Allow: break;
    case DecisionAction::Deny: return refusal(decision.detail.value_or(decision.reason), started);
    case DecisionAction::Ask: {
      // Unreadable rules may hide a deny rule: that question is put even where approvals are
      // not enforced.
      if (!ctx.approvals_enforced && decision.reason != kRulesUnreadableReason) break;
      if (auto refused = ask_user(call_id, tool, arguments, decision, rules.unreadable, ctx, seams))
        return refusal(std::move(*refused), started);
      break;
    }
  }

  ToolExecutionResult result = dispatch_tool(table, call_id, tool_name, arguments, ctx, started);
  if (result.error) *result.error = redact_sensitive_text(*result.error);
  clean_output(result, call_id, tool_name, is_command_output_tool(tool_name) || is_command_output_tool(tool), ctx);
  if (auto reminder = repeat_reminder(tool, arguments, ctx)) result.reminder = std::move(reminder);
  result.duration_ms = tool_elapsed_ms(started);
  return result;
}

}  // namespace torvanel::harness
