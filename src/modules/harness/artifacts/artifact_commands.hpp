#pragma once
// The page's access to a workspace's artifact index: list, record, delete. The root must be
// an authorised workspace root.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_list_artifacts(const host::Invocation& inv);
host::Answer harness_record_artifact(const host::Invocation& inv);
Result<json> harness_delete_artifact(const host::Invocation& inv);

// Each reads, and the two changes rewrite, the index file: the pool.
inline constexpr std::array<host::CommandRow, 3> kArtifactCommands{{
    {"harness_delete_artifact", host::Placement::Pool, host::answer<harness_delete_artifact>},
    {"harness_list_artifacts", host::Placement::Pool, host::answer<harness_list_artifacts>},
    {"harness_record_artifact", host::Placement::Pool, host::answer<harness_record_artifact>},
}};

}  // namespace torvanel::harness
