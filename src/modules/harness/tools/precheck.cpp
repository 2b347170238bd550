/*
 * Classifies a tool call as passive, mutating or blocked before it runs. The name is made
 * canonical first, and the call's subject, its path or command, is derived from it. The name then
 * goes through the lists in a fixed order, and the first match decides which policy judges the
 * call. Helpers look inside patches, verification commands and browser uploads, whose targets lie
 * deeper in the arguments; a refusal from any policy blocks the call.
 */
#include "modules/harness/tools/precheck.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "modules/harness/patch/patch_format.hpp"
#include "modules/harness/permissions/subject.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/security/shell_check.hpp"

namespace torvanel::harness {

namespace {

// Some names here, such as read_file and grep_search, are also in kReadTools, which is tested
// first, so their paths are still checked. Keep the size equal to the number of names: a larger
// size leaves empty entries at the end, and an empty tool name would then match and pass as
// exempt.
constexpr std::array<std::string_view, 42> kExemptTools{
    "lsp",
    "list_dir",
    "torvgrep",
    "repo_map",
    "ask_user",
    "job_list",
    "mcp_list",
    "subagent",
    "read_file",
    "web_fetch",
    "bash_logs",
    "bash_list",
    "todo_read",
    "read_image",
    "repo_index",
    "web_search",
    "job_status",
    "load_skill",
    "read_spill",
    "wait_agent",
    "grep_search",
    "list_skills",
    "list_agents",
    "find_by_name",
    "send_message",
    "schedule_list",
    "memory_search",
    "team_task_get",
    "subagent_fork",
    "delegate_task",
    "mcp_get_prompt",
    "team_task_list",
    "blackboard_read",
    "interrupt_agent",
    "mcp_list_prompts",
    "team_task_create",
    "team_task_update",
    "mcp_read_resource",
    "mcp_server_status",
    "mcp_list_resources",
    "update_session_title",
    "list_subagent_models",
};

constexpr std::array<std::string_view, 10> kReadTools{
    "read", "list", "glob", "grep", "list_dir", "torvgrep", "read_file", "list_files", "grep_search", "find_by_name",
};
constexpr std::array<std::string_view, 5> kWriteTools{"edit_file", "write_file", "patch_file", "delete_file",
                                                      "create_file"};
constexpr std::array<std::string_view, 3> kShellTools{"run_command", "bash_run", "bash_background"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Blocked and a refusal text go together; `otherwise` counts only when the policy had nothing to
// refuse.
PrecheckResult judged(std::optional<std::string> refusal, PrecheckVerdict otherwise) {
  if (refusal) return {PrecheckVerdict::Blocked, std::move(refusal)};
  return {otherwise, std::nullopt};
}

// Returns nothing when the arguments hold no patch text. That is not a refusal, and the call still
// ends as mutating unless the subject check blocks it.
std::optional<std::string> patch_refusal(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("patch");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  auto ops = parse_patch(it->get_ref<const std::string&>());
  if (!ops) return std::nullopt;  // the tool reports the parse error when it runs
  for (const auto& op : *ops) {
    // Operations are judged in order and the first refusal wins. A move is tested at both ends, so
    // an allowed source cannot carry a file to a refused destination.
    if (auto refusal = check_path_writable(op.path)) return refusal;
    if (op.move_to)
      if (auto refusal = check_path_writable(*op.move_to)) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> verification_refusal(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("commands");
  if (it == args.end() || !it->is_array()) return std::nullopt;
  for (const auto& item : *it) {
    // Entries without a command text are skipped, not refused; the first refused command blocks
    // the whole call.
    if (!item.is_object()) continue;
    auto command = item.find("command");
    if (command == item.end() || !command->is_string()) continue;
    if (auto refusal = check_shell_command(command->get_ref<const std::string&>())) return refusal;
  }
  return std::nullopt;
}

// The upload's own refusal of the first file it would refuse (the pre-check asks no approval
// for a call the tool would refuse anyway).
std::optional<std::string> browser_upload_refusal(const json& args, const workspace::WorkspaceRegistry* registry) {
  if (!args.is_object()) return std::nullopt;
  auto action = args.find("action");
  // A JSON value that is not text is unequal to "upload", so an odd `action` passes without a
  // check here.
  if (action == args.end() || *action != "upload") return std::nullopt;
  auto params_it = args.find("params");
  // The top-level arguments stand in only when `params` is absent; a `params` that is not an
  // object ends the check and does not fall back to them.
  const json& params = params_it != args.end() ? *params_it : args;
  if (!params.is_object()) return std::nullopt;
  auto paths = params.find("filePaths");
  if (paths == params.end() || !paths->is_array()) return std::nullopt;
  for (const auto& item : *paths) {
    if (!item.is_string()) continue;
    const std::string& path = item.get_ref<const std::string&>();
    struct stat st {};
    // The stat call only asks whether the file exists; its data is not used. The registry is
    // tested first, so it is dereferenced only when given. Without a registry, or for a path that
    // does not exist, the plain read policy applies.
    std::optional<std::string> refusal =
        registry && ::stat(path.c_str(), &st) == 0 ? check_path_shareable(path, *registry) : check_path_readable(path);
    if (refusal) return "upload: " + *refusal;
  }
  return std::nullopt;
}

}  // namespace

// The name is compared as given, without resolving aliases; the pre-check below passes the
// canonical name.
bool precheck_exempt_tool(std::string_view name) { return contains(kExemptTools, name); }

PrecheckResult security_precheck_tool_call(std::string_view name, const json& args,
                                           const workspace::WorkspaceRegistry* registry) {
  // This must come first: the subject and every list test below work on the canonical name.
  name = canonical_tool_name(name);
  const std::string subject = permission_subject(name, args);
  // A call without a subject skips the policy instead of judging empty text, so it keeps the
  // verdict of its tool's kind.
  auto if_subject = [&](auto check) { return subject.empty() ? std::nullopt : check(subject); };
  // Must stay ahead of the exemption test; otherwise the names in both lists would pass without
  // their path being checked.
  if (contains(kReadTools, name)) return judged(if_subject(check_path_readable), PrecheckVerdict::Passive);
  if (precheck_exempt_tool(name)) return {PrecheckVerdict::Passive, std::nullopt};
  // Only a refusal returns here. A patch with nothing to refuse goes on to the write test below,
  // where its subject is checked as for the other write tools.
  if (name == "apply_patch")
    if (auto refusal = patch_refusal(args)) return judged(std::move(refusal), PrecheckVerdict::Mutating);
  if (name == "apply_patch" || contains(kWriteTools, name))
    return judged(if_subject(check_path_writable), PrecheckVerdict::Mutating);
  if (contains(kShellTools, name))
    return judged(if_subject([](const std::string& line) { return check_shell_command(line); }),
                  PrecheckVerdict::Mutating);
  if (name == "verify_project") return judged(verification_refusal(args), PrecheckVerdict::Mutating);
  if (name == "browser") return judged(browser_upload_refusal(args, registry), PrecheckVerdict::Mutating);
  return {PrecheckVerdict::Mutating, std::nullopt};
}

}  // namespace torvanel::harness
