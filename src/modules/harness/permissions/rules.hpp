#pragma once
// The user's saved allow and deny rules for agent tool calls: "ai-permissions.json" in the
// application-data folder (0600), a pretty JSON list of {tool, pattern, action, createdAt}.
// Every decision reads the file afresh, so an edit takes effect with the next tool call.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::harness {

enum class RuleAction : std::uint8_t { Allow, Deny };
inline constexpr std::array<std::string_view, 2> kRuleActionNames = {"allow", "deny"};
ordered_json to_json(RuleAction action);

struct PermissionRule {
  std::string tool;
  std::string pattern;
  RuleAction action = RuleAction::Allow;
  std::int64_t created_at = 0;  // Unix milliseconds
  bool operator==(const PermissionRule&) const = default;
};

constexpr auto json_fields(jsonrecord::Of<PermissionRule> r) {
  using R = PermissionRule;
  return r.table("PermissionRule", r.field("tool", &R::tool), r.field("pattern", &R::pattern),
                 r.field("action", &R::action), r.field("createdAt", &R::created_at));
}

// What the file gave. A file that is there but is not a list of rules (bad JSON, a damaged
// rule, no access) is `unreadable`: its rules are not known, so no call may be decided as if
// it had none. A missing file is no rules.
struct LoadedRules {
  std::vector<PermissionRule> rules;
  bool unreadable = false;
};

inline constexpr std::string_view kRulesFileName = "ai-permissions.json";

// data_dir()/ai-permissions.json, creating the folder (0700) when missing.
Result<std::filesystem::path> permission_rules_path();

LoadedRules load_permission_rules(const std::filesystem::path& path);
// The exact bytes of the file: two-space indent, keys in field order, no final newline.
std::string permission_rules_bytes(const std::vector<PermissionRule>& rules);
// Replaces the file in one step (mode 0600, missing folders created).
Status save_permission_rules(const std::filesystem::path& path, const std::vector<PermissionRule>& rules);

// Read, change and write back the file under one process-wide lock and the file's store lock,
// so concurrent changes (the rule commands, a gate's "always allow", other processes) never
// lose each other's rules. An unreadable
// file is first set aside as "<name>.corrupt-<ms>" and counts as no rules. Answers the list
// as saved.
Result<std::vector<PermissionRule>> update_permission_rules(
    const std::filesystem::path& path, const std::function<void(std::vector<PermissionRule>&)>& change);

// Drops every rule of `tool` with exactly `pattern`, keeping the order of the rest.
void remove_rules_for_pattern(std::vector<PermissionRule>& rules, std::string_view tool, std::string_view pattern);

// `*` matches any run of characters ("/" and the empty run included); "\*" is a literal star
// and "\\" a backslash; everything else matches itself, case-sensitively.
bool match_permission_pattern(std::string_view pattern, std::string_view subject);
// The pattern that matches exactly `subject` and nothing else: how a call's target is saved.
std::string escape_permission_pattern(std::string_view subject);

// The rule's tool (an alias as its tool) is `tool` and its pattern matches `subject`.
bool permission_rule_matches(const PermissionRule& rule, std::string_view tool, std::string_view subject);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::RuleAction> {
  static Result<harness::RuleAction> read(const json& value);
};
}  // namespace torvanel::jsonread
