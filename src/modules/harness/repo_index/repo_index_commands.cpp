/*
 * Each command takes the shared HarnessState and its arguments from the invocation, and TRY
 * returns the first failure to the caller before any later step runs. Build, query and map go
 * through the one repo_index_cache of that state, and invalidation acts on the same cache. Only
 * the query command is timed and writes telemetry.
 */
#include "modules/harness/repo_index/repo_index_commands.hpp"

#include "core/clock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/repo_map/repo_map.hpp"

namespace torvanel::harness {

Result<ordered_json> harness_build_repo_index(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  const bool rebuild = TRY(inv.arg<std::optional<bool>>("rebuild")).value_or(false);
  auto& cache = *state->repo_index_cache;
  return to_json(rebuild ? TRY(build_repo_index_fresh(cache, root)) : TRY(get_or_build_repo_index(cache, root)));
}

Result<json> harness_query_repo_index(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto query = TRY(inv.arg<RepoIndexQuery>("query"));
  const std::int64_t t0 = now_unix_ms();
  // A failed build returns here, so no telemetry event is recorded for it.
  const RepoIndex index = TRY(get_or_build_repo_index(*state->repo_index_cache, root));
  json result = query_repo_index(index, query);
  const std::int64_t t1 = now_unix_ms();
  // The wall clock may be set back between the two readings; such a span counts as 0 instead of
  // wrapping to a huge unsigned number.
  const std::uint64_t duration = t1 > t0 ? static_cast<std::uint64_t>(t1 - t0) : 0;
  load_telemetry_store(*state->telemetry);
  record_index_telemetry(*state->telemetry, query.operation, duration, index.truncated, index.timed_out,
                         index_result_count(result));
  return result;
}

Result<json> harness_invalidate_repo_index(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(inv.arg<std::optional<std::string>>("workspaceRoot"));
  // The view points into `root`, which stays alive until the call returns.
  invalidate_repo_index_cache(*state->repo_index_cache, root ? std::optional<std::string_view>(*root) : std::nullopt);
  return nullptr;
}

Result<json> harness_build_repo_map(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  const auto options = TRY(inv.arg<std::optional<RepoMapOptions>>("options")).value_or(RepoMapOptions{});
  return render_repo_map(TRY(get_or_build_repo_index(*state->repo_index_cache, root)), options);
}

}  // namespace torvanel::harness
