/*
 * Answers an agent's permission request at once or through a continuation stored for later.
 * acp_handle_permission_request refuses when no turn is active or the turn has no registry, allows
 * when the turn's mode covers the tool's kind, and otherwise plants a question and emits an event
 * describing it. All these paths build the reply with acp_permission_outcome, so a decision is
 * expressed as one of the options the agent offered, or as cancelled.
 */
#include "modules/acp/permission/permission.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/registry/registry.hpp"

namespace torvanel::acp {

namespace {

json response(const json& id, json outcome) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(outcome)}};
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Points into `object` without copying, so the result must not outlive the request's params.
const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A tool call without a kind does not count, so in ApproveSafe mode it goes on to the question.
bool is_safe_kind(const std::string* kind) {
  return kind && (*kind == "read" || *kind == "search" || *kind == "think");
}

// What the tool acts on: rawInput's command, then its path, then the first location's path,
// else the trimmed title; the first that is a string counts, even an empty one.
std::string permission_target(const json& tool_call, const std::string& title) {
  if (const json* raw = member(tool_call, "rawInput"); raw && raw->is_object()) {
    if (const auto* command = string_member(*raw, "command")) return *command;
    if (const auto* path = string_member(*raw, "path")) return *path;
  }
  if (const json* locations = member(tool_call, "locations");
      locations && locations->is_array() && !locations->empty() && locations->front().is_object())
    if (const auto* path = string_member(locations->front(), "path")) return *path;
  return title;
}

// An empty target falls through to the title, and an empty title to the kind: label "Helper", kind
// "execute" and target "ls" give "Helper wants to run `ls`.", with both texts empty "Helper
// requested permission for tool (execute)."
std::string permission_message(std::string_view label, std::string_view kind, std::string_view target,
                               std::string_view title) {
  if ((kind == "edit" || kind == "move" || kind == "delete") && !target.empty())
    return fmt::format("{} wants to modify `{}`.", label, target);
  if (kind == "execute" && !target.empty()) return fmt::format("{} wants to run `{}`.", label, target);
  if (!title.empty()) return fmt::format("{} wants to use {}.", label, title);
  return fmt::format("{} requested permission for tool ({}).", label, kind);
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// The outer loop runs over kinds, so preference beats the agent's order: given allow_always before
// allow_once, allowing picks allow_once. Allowing can still end as cancelled when the agent
// offered no allowing option.
json acp_permission_outcome(const json& options, bool allow) {
  static constexpr std::array<std::string_view, 2> kAllow{"allow_once", "allow_always"};
  static constexpr std::array<std::string_view, 2> kReject{"reject_once", "reject_always"};
  const json cancelled = {{"outcome", {{"outcome", "cancelled"}}}};
  if (!options.is_array()) return cancelled;
  for (std::string_view kind : allow ? kAllow : kReject) {
    for (const auto& option : options) {
      const auto* option_kind = string_member(option, "kind");
      if (!option_kind || *option_kind != kind) continue;
      const auto* id = string_member(option, "optionId");
      if (!id) return cancelled;
      return json{{"outcome", {{"outcome", "selected"}, {"optionId", *id}}}};
    }
  }
  return cancelled;
}

std::string next_permission_request_id() {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t seen = last.load();
  std::uint64_t next = 0;
  do {
    // The wall clock can stand still or step back, hence the floor of seen + 1: with 1000 given
    // last and a clock reading 990, the next is 1001. A failed exchange reloads `seen`, and the
    // value is worked out again.
    next = std::max(now_ns(), seen + 1);
  } while (!last.compare_exchange_weak(seen, next));
  return fmt::format("acp-perm-{}", next);
}

void acp_handle_permission_request(AcpClient& client, const json& request_id, const json& params) {
  json options = json::array();
  if (const json* given = member(params, "options"); given && given->is_array()) options = *given;
  auto turn = client.active_turn();
  if (!turn) {
    (void)client.send(response(request_id, acp_permission_outcome(options, false)));
    return;
  }
  // Gives the reference below something lasting to bind to; lookups in this null value find
  // nothing, so a request without toolCall has no kind and no title.
  static const json kNone;
  const json* tool_call_member = member(params, "toolCall");
  const json& tool_call = tool_call_member ? *tool_call_member : kNone;
  const std::string* kind_member = string_member(tool_call, "kind");
  using harness::PermissionMode;
  if (turn->permission_mode == PermissionMode::Full ||
      (turn->permission_mode == PermissionMode::ApproveSafe && is_safe_kind(kind_member))) {
    turn->responder(response(request_id, acp_permission_outcome(options, true)));
    return;
  }
  if (!turn->registry) {
    turn->responder(response(request_id, acp_permission_outcome(options, false)));
    return;
  }
  std::string id = next_permission_request_id();
  const std::string* title_member = string_member(tool_call, "title");
  std::string title(title_member ? trim_whitespace(*title_member) : std::string_view());
  // The fallback serves the message only; the mode check above used the kind as sent.
  std::string kind = kind_member ? *kind_member : "other";
  std::string target = permission_target(tool_call, title);
  std::string message = permission_message(turn->agent_label, kind, target, title);
  // The answer is written by whoever resolves the question (or by the registry dropping it),
  // through the responder of the turn that asked: the agent hears back even after the turn.
  turn->registry->plant_permission(
      id, PermissionAnswer([options = std::move(options), request_id, responder = turn->responder](bool allow) {
        responder(response(request_id, acp_permission_outcome(options, allow)));
      }));
  // Sent after planting, so an answer that comes back at once finds its question registered.
  turn->sink(json{{"type", "acp-permission-request"}, {"requestId", id}, {"target", target}, {"message", message}});
}

}  // namespace torvanel::acp
