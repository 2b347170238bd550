/*
 * Reads the page's arguments, runs the matching rule or session function and turns its result into
 * the answer. Saving and removing a rule go through change_rules, which answers with the list that
 * comes back from the update; the session commands go through session_stores, which readies the
 * journal before the settings are used. An argument that cannot be read ends the handler through
 * TRY before anything is changed.
 */
#include "modules/harness/permissions/commands.hpp"

#include "core/clock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/permissions/decision.hpp"
#include "modules/harness/permissions/rules.hpp"
#include "modules/harness/permissions/session_permissions.hpp"

namespace torvanel::harness {

namespace {

host::Answer rules_answer(Result<std::vector<PermissionRule>> rules) {
  if (!rules) return fail(std::move(rules.error()));
  return jsonrecord::write(*rules);
}

// The change is a callable that update_permission_rules applies to the rule list. The handlers'
// lambdas hold their locals by reference, so it must run before the handler returns.
template <class Change>
host::Answer change_rules(Change change) {
  auto path = TRY(permission_rules_path());
  return rules_answer(update_permission_rules(path, change));
}

// The session's stores, with the journal folder set.
struct SessionStores {
  // Shared ownership keeps the state alive while a handler works through references into it.
  std::shared_ptr<HarnessState> state;
  std::string session_id;
};

Result<SessionStores> session_stores(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  // Comes after both lookups, so a call without a session id fails before the journal is touched.
  init_journal_dir(*state->journal);
  return SessionStores{std::move(state), std::move(session_id)};
}

// Tells a missing argument from a bad one: the first fails in TRY, the second yields an error that
// repeats the name, such as Unknown sandbox mode `foo`.
template <class E>
Result<E> named_value(const host::Invocation& inv, std::string_view key, std::optional<E> (*parse)(std::string_view),
                      std::string_view what) {
  auto name = TRY(inv.arg<std::string>(key));
  auto value = parse(name);
  if (!value) return fail("Unknown " + std::string(what) + " `" + name + "`");
  return *value;
}

}  // namespace

host::Answer harness_load_permission_rules(const host::Invocation&) {
  auto path = TRY(permission_rules_path());
  // Only the list is sent; the unreadable flag beside it matters to harness_decide_permission,
  // which passes the whole load result on.
  return jsonrecord::write(load_permission_rules(path).rules);
}

host::Answer harness_save_permission_rule(const host::Invocation& inv) {
  auto tool = TRY(inv.arg<std::string>("tool"));
  auto pattern = TRY(inv.arg<std::string>("pattern"));
  auto action = TRY(inv.arg<RuleAction>("action"));
  return change_rules([&](std::vector<PermissionRule>& rules) {
    // The order matters: removing after the push would take out the new rule along with the old
    // one.
    remove_rules_for_pattern(rules, tool, pattern);
    rules.push_back(PermissionRule{tool, pattern, action, now_unix_ms()});
  });
}

host::Answer harness_remove_permission_rule(const host::Invocation& inv) {
  auto tool = TRY(inv.arg<std::string>("tool"));
  auto pattern = TRY(inv.arg<std::string>("pattern"));
  return change_rules([&](std::vector<PermissionRule>& rules) { remove_rules_for_pattern(rules, tool, pattern); });
}

host::Answer harness_clear_permission_rules(const host::Invocation&) {
  auto path = TRY(permission_rules_path());
  // The updated list is dropped, but TRY still passes on a failed update, so null is answered only
  // after a successful one.
  TRY(update_permission_rules(path, [](std::vector<PermissionRule>& rules) { rules.clear(); }));
  return ordered_json(nullptr);
}

host::Answer harness_decide_permission(const host::Invocation& inv) {
  auto mode = TRY(inv.arg<PermissionMode>("mode"));
  auto tool = TRY(inv.arg<std::string>("tool"));
  auto args = TRY(inv.arg<json>("args"));
  auto scopes = TRY(inv.arg<std::optional<std::vector<std::string>>>("sessionAllowScopes"));
  auto path = TRY(permission_rules_path());
  // No scopes means no approvals. The list is a named local because the decision receives it as a
  // span, which does not own it.
  const std::vector<std::string> approvals = scopes.value_or(std::vector<std::string>{});
  return jsonrecord::write(decide_tool_permission(mode, load_permission_rules(path), approvals, tool, args));
}

host::Answer harness_permission_state(const host::Invocation& inv) {
  auto s = TRY(session_stores(inv));
  return to_json(session_permission_modes(*s.state->permission_states, *s.state->journal, s.session_id));
}

// Here and in the two setters below the name is parsed first, so an unknown one fails before the
// session's journal folder is set.
host::Answer harness_set_permission_preset(const host::Invocation& inv) {
  auto preset = TRY(named_value<PermissionPreset>(inv, "preset", parse_permission_preset, "permission preset"));
  auto s = TRY(session_stores(inv));
  return to_json(set_session_permission_preset(*s.state->permission_states, *s.state->journal, s.session_id, preset));
}

host::Answer harness_set_approval_policy(const host::Invocation& inv) {
  auto policy = TRY(named_value<ApprovalPolicy>(inv, "policy", parse_approval_policy, "approval policy"));
  auto s = TRY(session_stores(inv));
  return to_json(set_session_approval_policy(*s.state->permission_states, *s.state->journal, s.session_id, policy));
}

host::Answer harness_set_sandbox_mode(const host::Invocation& inv) {
  auto mode = TRY(named_value<SandboxMode>(inv, "mode", parse_sandbox_mode, "sandbox mode"));
  auto s = TRY(session_stores(inv));
  return to_json(set_session_sandbox_mode(*s.state->permission_states, *s.state->journal, s.session_id, mode));
}

}  // namespace torvanel::harness
