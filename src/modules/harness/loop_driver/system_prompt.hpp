#pragma once
// What an agent is told before its conversation: its role profile (persona, prompt, step base
// and whether it may only read), the file policy in force, its place among collaborating
// agents, and context gathered from the workspace. The prompt is assembled once per turn and
// used for every model call of it, the compaction summary included.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules/harness/context/section_sources.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

struct HarnessState;

struct RoleProfile {
  std::string_view persona;  // the role's canonical name
  std::string_view prompt;   // the first piece of the system prompt
  std::uint64_t step_base;   // the turn's step ceiling is five times this
  bool read_only;            // the role may use read-only tools only
};

// The profile of `role`, compared after lower-casing (not trimmed); no role is the root
// persona, and an unlisted role gets a read-only explorer.
RoleProfile role_profile(const std::optional<std::string>& role);

// A greeting or acknowledgement too short to search the workspace for ("thanks!", "hey?").
bool is_small_talk(std::string_view text);

// The file policy a run works under (read-only, workspace-write or danger-full-access): a
// read-only role only reads; without a known workspace root nothing is writable unless the
// session gave up its boundaries.
SandboxMode effective_file_policy(const RoleProfile& profile, SandboxMode sandbox_mode,
                                  const std::optional<std::string>& workspace_root);

// The one line that tells the model the policy. `extra_roots` are the run's extra writable
// roots; they show only under workspace-write.
std::string file_policy_line(SandboxMode policy, const std::optional<std::string>& workspace_root,
                             std::span<const std::string> extra_roots);

// The collaboration context: the caller's own prompt (when not blank), then the root or
// subagent block, then the team board block when the session's team is enabled.
std::string collaboration_section(std::string_view agent_name, const std::optional<std::string>& delegated_by,
                                  bool team_enabled, const std::optional<std::string>& custom_system_prompt);

// The content of the conversation's last user message, or "".
std::string_view last_user_message(std::span<const ChatMessage> conversation);

struct SystemPromptInput {
  RoleProfile profile;
  std::optional<std::string> workspace_root;  // the effective root of the run
  SandboxMode sandbox_mode = SandboxMode::WorkspaceWrite;
  std::span<const std::string> allowed_roots;  // extra writable roots
  std::string_view agent_name;                 // "root" for a root run
  std::optional<std::string> delegated_by;     // the delegating agent's name; none for the root
  std::optional<std::string> custom_system_prompt;
  bool team_enabled = false;  // the session's team board is on
  std::span<const ChatMessage> conversation;
};

// The prompt's parts in order, the empty ones left out, joined by a blank line: the role's
// prompt, the policy line, the collaboration section, and (with a workspace root) the project
// instructions, the snapshot of a new conversation and the files matching a prompt that is not
// small talk; then the skills offered to the model and the remembered context.
std::string assemble_system_prompt(const SystemPromptInput& input, const HarnessState& state,
                                   const ContextSectionSources& sources);

}  // namespace torvanel::harness
