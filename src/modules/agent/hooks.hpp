#pragma once
// Notification hooks for the coding-agent tools users run inside our terminals (claude, codex,
// gemini, pi): installed into the tools' own configuration files under the home folder, merged
// with what the user has there, and recognised and replaced on the next install.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"

namespace torvanel::agent {

enum class HookCommandForm { ShellOneLiner, NotifyHelper };

struct AgentHookEvent {
  std::string_view event;
  std::string_view state;
};

struct AgentHookSpec {
  std::string_view agent;
  std::string_view folder;
  std::string_view file;
  std::array<AgentHookEvent, 3> events;
  HookCommandForm form;
  bool matcher;  // groups carry "matcher": "*"
};

// The extension file of pi (fixed text) and the markers an installed copy contains.
extern const std::string_view kPiExtensionText;
inline constexpr std::array<std::string_view, 6> kPiMarkers{
    "torvanel-pi-notifications-v1", "agent_start",       "agent_settled",
    "notify;Torvanel;pi;${event}",  "emit(\"working\")", "emit(\"finished\")"};

Result<const AgentHookSpec*> find_agent_hook_spec(std::string_view agent);
Result<std::filesystem::path> home_config_path(std::string_view folder, std::string_view file);
// False for groups that are not objects, that hold one of our hook commands (earlier
// installs, the older name included), or that hold no hooks.
bool keep_hook_group(const json& group);
// Replaces `path` through a temporary file beside it (extension "torvanel-tmp") and a rename.
Status write_via_temp_file(const std::filesystem::path& path, std::string_view bytes);

// The program run by notify-helper hooks; our own executable unless set (tests point it at
// the built program).
std::string notify_executable();
void set_notify_executable(std::string path);
// The hook command of one event state.
std::string hook_command(const AgentHookSpec& spec, std::string_view state);
// The hook file's text merged with our hooks, or the refusal.
Result<std::string> merge_hook_file(const AgentHookSpec& spec, const std::filesystem::path& path,
                                    std::string_view text);

Status enable_agent_hooks(std::string_view agent);
bool agent_hooks_installed(std::string_view agent);

Result<json> agent_enable_hooks(const host::Invocation& inv);
Result<json> agent_hooks_status(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kAgentCommands{{
    {"agent_enable_hooks", host::Placement::Pool, host::answer<agent_enable_hooks>},
    {"agent_hooks_status", host::Placement::Pool, host::answer<agent_hooks_status>},
}};

}  // namespace torvanel::agent
