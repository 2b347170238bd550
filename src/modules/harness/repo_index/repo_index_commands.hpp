#pragma once
// The repository index and map commands: build (cached, or `rebuild`), query (one "index"
// telemetry event per answered query), invalidate (one root or all), and the map text.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

Result<ordered_json> harness_build_repo_index(const host::Invocation& inv);
Result<json> harness_query_repo_index(const host::Invocation& inv);
Result<json> harness_invalidate_repo_index(const host::Invocation& inv);
Result<json> harness_build_repo_map(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kRepoIndexCommands{{
    {"harness_build_repo_index", host::Placement::Pool, host::answer<harness_build_repo_index>},
    {"harness_build_repo_map", host::Placement::Pool, host::answer<harness_build_repo_map>},
    {"harness_invalidate_repo_index", host::Placement::Inline, host::answer<harness_invalidate_repo_index>},
    {"harness_query_repo_index", host::Placement::Pool, host::answer<harness_query_repo_index>},
}};

}  // namespace torvanel::harness
