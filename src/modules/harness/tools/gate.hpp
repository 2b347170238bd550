#pragma once
// The one way every agent tool call runs, whoever makes it (the turn loop, the direct tool
// command, the local MCP server). In order, the first step that refuses ends the call:
// arguments that did not parse, the security pre-check, the bot's tool selection, the saved
// rules and the session's mode (with the user's approval on the turn's stream where they say
// "ask"); then the dispatcher runs the tool, everything that comes back is redacted, large
// output is spilled, and a call repeated with the same arguments gets a reminder. A refusal
// neither spills nor counts as a repeat. One ToolExecutionResult always comes back.
//
// Rules, approvals, the bot's selection and the approval request judge the call by its one
// name (an alias as its tool, `mcp_call` as the server tool it calls) and its subject; the
// dispatcher still gets the name as called. The call runs on the calling thread and may wait
// for the user; the wait ends when the context's cancel token is raised.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "modules/bots/tool_selection.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/tool_result.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kInvalidToolArgumentsText = "Invalid tool arguments: {}";
inline constexpr std::string_view kSecurityBlockedText = "Blocked by security policy.";
inline constexpr std::string_view kBotGoneText = "This bot no longer exists.";
inline constexpr std::string_view kBotScopeRefusalText = "The bot's tool selection does not allow `{}`.";
inline constexpr std::string_view kNoApprovalStreamText =
    "Permission required to run `{}` on `{}` (interactive approval stream unavailable).";
inline constexpr std::string_view kUserDeniedText = "Permission denied by user.";
inline constexpr std::string_view kRepeatedCallReminder =
    "You are repeating the exact same tool call with identical arguments. Carefully analyze the previous result "
    "before calling again: if the task is not complete, try a different approach or different arguments instead of "
    "repeating the call.";
inline constexpr std::string_view kRepeatedCallDetail =
    "Repeated tool call detected:\n- tool: {}\n- consecutive_calls: {}\n- arguments: {}\nThe repeated calls are not "
    "making progress. Do not call this tool with these exact arguments again. Inspect the latest result and choose a "
    "different action, different arguments, or finish the task if enough evidence has been gathered.";
inline constexpr std::chrono::seconds kApprovalTimeLimit{300};

// The bot's tool selection by bot id; none when no bot has that id.
using BotSelectionLookup = std::function<std::optional<bots::BotToolSelection>(std::string_view bot_id)>;

// What the gate is made of; tests replace parts.
struct ToolGateSeams {
  const ToolTable* table = nullptr;  // null: the product's dispatcher table
  // Empty: the application's bot store (none: a call with a bot id is refused as for a
  // deleted bot).
  BotSelectionLookup find_bot;
  // The saved rules; unset: ai-permissions.json in the application-data folder.
  std::optional<std::filesystem::path> rules_file;
  std::chrono::milliseconds approval_limit = kApprovalTimeLimit;
  // The approval wait: the answer, or none when the limit passes or the call is cancelled.
  std::function<std::optional<json>(UiWaiter& waiter, std::chrono::milliseconds limit, const CancelToken& cancel)>
      wait = [](UiWaiter& waiter, std::chrono::milliseconds limit, const CancelToken& cancel) {
        return waiter.wait(limit, &cancel);
      };
};

ToolExecutionResult execute_tool_call(std::string_view call_id, std::string_view tool_name, const json& arguments,
                                      ToolCallContext& ctx, const ToolGateSeams& seams = {});

// The tools whose output is redacted as command output (environment-style assignments too).
bool is_command_output_tool(std::string_view name);

// Every string of `value` (object members, array items, the value itself) redacted; keys and
// every other value unchanged.
json redact_json_strings(json value, bool command_output);

}  // namespace torvanel::harness
