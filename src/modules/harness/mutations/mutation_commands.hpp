#pragma once
// The page's access to the mutation history: open a turn, record a file, list a session's
// turns and roll a turn back.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

Result<json> harness_begin_mutation_turn(const host::Invocation& inv);
Result<json> harness_record_mutation(const host::Invocation& inv);
host::Answer harness_rollback_last_turn(const host::Invocation& inv);
host::Answer harness_rollback_turn(const host::Invocation& inv);
host::Answer harness_list_mutation_turns(const host::Invocation& inv);

// Opening a turn and listing are memory only; recording reads the file, a rollback writes.
inline constexpr std::array<host::CommandRow, 5> kMutationCommands{{
    {"harness_begin_mutation_turn", host::Placement::Inline, host::answer<harness_begin_mutation_turn>},
    {"harness_list_mutation_turns", host::Placement::Inline, host::answer<harness_list_mutation_turns>},
    {"harness_record_mutation", host::Placement::Pool, host::answer<harness_record_mutation>},
    {"harness_rollback_last_turn", host::Placement::Pool, host::answer<harness_rollback_last_turn>},
    {"harness_rollback_turn", host::Placement::Pool, host::answer<harness_rollback_turn>},
}};

}  // namespace torvanel::harness
