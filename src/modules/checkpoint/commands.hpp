#pragma once
// The checkpoint commands. Arguments are camelCase; the work runs on the blocking pool under
// the checkpoint state's operation lock.
#include <array>

#include "host/command.hpp"

namespace torvanel::checkpoint {

Result<ordered_json> checkpoint_snapshot(const host::Invocation& inv);
Result<ordered_json> checkpoint_list(const host::Invocation& inv);
Result<ordered_json> checkpoint_restore(const host::Invocation& inv);
Result<ordered_json> checkpoint_delete(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kCheckpointCommands{{
    {"checkpoint_snapshot", host::Placement::Pool, host::answer<checkpoint_snapshot>},
    {"checkpoint_list", host::Placement::Pool, host::answer<checkpoint_list>},
    {"checkpoint_restore", host::Placement::Pool, host::answer<checkpoint_restore>},
    {"checkpoint_delete", host::Placement::Pool, host::answer<checkpoint_delete>},
}};

}  // namespace torvanel::checkpoint
