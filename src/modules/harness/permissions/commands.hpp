#pragma once
// The page's commands for the saved permission rules and a session's permission settings.
//
//   harness_load_permission_rules {}                      the rules, as stored
//   harness_save_permission_rule {tool, pattern, action}  replaces the (tool, pattern) rule; the whole list
//   harness_remove_permission_rule {tool, pattern}        the whole list after the change
//   harness_clear_permission_rules {}                     null
//   harness_decide_permission {mode, tool, args, sessionAllowScopes?}   the decision
//   harness_permission_state {sessionId}                  {"sandbox","approval","preset"?}
//   harness_set_permission_preset {sessionId, preset}     the same
//   harness_set_approval_policy {sessionId, policy}
//   harness_set_sandbox_mode {sessionId, mode}
//
// The four settings commands set the journal folder first, so a change made before any turn
// is kept.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_load_permission_rules(const host::Invocation& inv);
host::Answer harness_save_permission_rule(const host::Invocation& inv);
host::Answer harness_remove_permission_rule(const host::Invocation& inv);
host::Answer harness_clear_permission_rules(const host::Invocation& inv);
host::Answer harness_decide_permission(const host::Invocation& inv);
host::Answer harness_permission_state(const host::Invocation& inv);
host::Answer harness_set_permission_preset(const host::Invocation& inv);
host::Answer harness_set_approval_policy(const host::Invocation& inv);
host::Answer harness_set_sandbox_mode(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 9> kPermissionCommands{{
    {"harness_clear_permission_rules", host::Placement::Pool, host::answer<harness_clear_permission_rules>},
    {"harness_decide_permission", host::Placement::Pool, host::answer<harness_decide_permission>},
    {"harness_load_permission_rules", host::Placement::Pool, host::answer<harness_load_permission_rules>},
    {"harness_permission_state", host::Placement::Pool, host::answer<harness_permission_state>},
    {"harness_remove_permission_rule", host::Placement::Pool, host::answer<harness_remove_permission_rule>},
    {"harness_save_permission_rule", host::Placement::Pool, host::answer<harness_save_permission_rule>},
    {"harness_set_approval_policy", host::Placement::Pool, host::answer<harness_set_approval_policy>},
    {"harness_set_permission_preset", host::Placement::Pool, host::answer<harness_set_permission_preset>},
    {"harness_set_sandbox_mode", host::Placement::Pool, host::answer<harness_set_sandbox_mode>},
}};

}  // namespace torvanel::harness
