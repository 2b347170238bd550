#include "modules/harness/permissions/rules.hpp"

#include <sys/stat.h>

#include <cstddef>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/store_lock.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/permissions/subject.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// Far above any real rule list; a larger file is not read.
constexpr std::size_t kRulesFileLimit = 16 * 1024 * 1024;

std::mutex& rules_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The pattern's literal pieces between its unescaped stars.
std::vector<std::string> pattern_pieces(std::string_view pattern) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == '*' || pattern[i + 1] == '\\')) {
      pieces.back() += pattern[++i];
    } else if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace

ordered_json to_json(RuleAction action) { return std::string(kRuleActionNames[static_cast<std::size_t>(action)]); }

Result<fs::path> permission_rules_path() {
  const fs::path dir = app_dirs::data_dir();
  TRY_STATUS(create_folders(dir, 0700));
  return dir / kRulesFileName;
}

LoadedRules load_permission_rules(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  auto bytes = read_file_limited(path, kRulesFileLimit);
  if (!bytes) return {{}, true};
  auto value = parse_json_strict(*bytes);
  if (!value) return {{}, true};
  auto rules = jsonread::read<std::vector<PermissionRule>>(*value);
  if (!rules) return {{}, true};
  return {std::move(*rules), false};
}

std::string permission_rules_bytes(const std::vector<PermissionRule>& rules) {
  return jsonrecord::write(rules).dump(2);
}

Status save_permission_rules(const fs::path& path, const std::vector<PermissionRule>& rules) {
  return write_file_atomic(path, permission_rules_bytes(rules), {.mode = 0600, .parents = ParentFolders::Create});
}

Result<std::vector<PermissionRule>> update_permission_rules(
    const fs::path& path, const std::function<void(std::vector<PermissionRule>&)>& change) {
  std::lock_guard lock(rules_file_mutex());
  // Other processes change the same file: the change goes to the rules as they are on disk.
  auto locked = StoreLock::acquire(path);
  if (!locked) return fail(std::move(locked).error());
  LoadedRules loaded = load_permission_rules(path);
  if (loaded.unreadable) TRY_STATUS(quarantine_corrupt(path));
  change(loaded.rules);
  TRY_STATUS(save_permission_rules(path, loaded.rules));
  return std::move(loaded.rules);
}

void remove_rules_for_pattern(std::vector<PermissionRule>& rules, std::string_view tool, std::string_view pattern) {
  std::erase_if(rules, [&](const PermissionRule& r) { return r.tool == tool && r.pattern == pattern; });
}

bool match_permission_pattern(std::string_view pattern, std::string_view subject) {
  if (pattern == "*") return true;
  const std::vector<std::string> pieces = pattern_pieces(pattern);
  if (pieces.size() == 1) return subject == pieces.front();
  if (!subject.starts_with(pieces.front())) return false;
  std::string_view rest = subject.substr(pieces.front().size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    const auto at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  return rest.ends_with(pieces.back());
}

std::string escape_permission_pattern(std::string_view subject) {
  std::string out;
  out.reserve(subject.size());
  for (char c : subject) {
    if (c == '*' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool permission_rule_matches(const PermissionRule& rule, std::string_view tool, std::string_view subject) {
  return canonical_tool_name(rule.tool) == canonical_tool_name(tool) && match_permission_pattern(rule.pattern, subject);
}

}  // namespace torvanel::harness

namespace torvanel::jsonread {
Result<harness::RuleAction> Reader<harness::RuleAction>::read(const json& value) {
  auto index = TRY(harness::read_mode_value(value, harness::kRuleActionNames, "PermissionAction"));
  return static_cast<harness::RuleAction>(index);
}
}  // namespace torvanel::jsonread
