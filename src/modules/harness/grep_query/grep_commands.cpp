#include "modules/harness/grep_query/grep_commands.hpp"

#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::harness {

namespace {

constexpr std::uint64_t kDefaultGrepResults = 200;

Result<GrepQueryMode> mode_arg(const host::Invocation& inv) {
  return TRY(inv.arg<std::optional<GrepQueryMode>>("mode")).value_or(GrepQueryMode::Auto);
}

}  // namespace

Result<ordered_json> harness_grep(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("root"));
  auto query = TRY(inv.arg<std::string>("query"));
  const GrepQueryMode mode = TRY(mode_arg(inv));
  const bool case_sensitive = TRY(inv.arg<std::optional<bool>>("caseSensitive")).value_or(false);
  auto include = TRY(inv.arg<std::optional<std::vector<std::string>>>("include")).value_or(std::vector<std::string>{});
  const auto max_results = TRY(inv.arg<std::optional<std::uint64_t>>("maxResults")).value_or(kDefaultGrepResults);
  const auto env = TRY(workspace::workspace_env_arg(inv));
  const auto host_root = TRY(workspace::to_host_path(root, env));
  return to_json(TRY(run_workspace_grep(host_root.native(), query, mode, case_sensitive, include, max_results)));
}

Result<ordered_json> harness_plan_grep_query(const host::Invocation& inv) {
  auto query = TRY(inv.arg<std::string>("query"));
  const GrepQueryMode mode = TRY(mode_arg(inv));
  const bool case_sensitive = TRY(inv.arg<std::optional<bool>>("caseSensitive")).value_or(true);
  return to_json(build_grep_query_plan(query, mode, case_sensitive));
}

}  // namespace torvanel::harness
