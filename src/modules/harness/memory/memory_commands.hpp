#pragma once
// The page's access to the long-term memory: its state, saves, deletes, the two switches,
// search and the remembered-context text. Each first loads the store (once per process);
// after the arguments are read, none fails.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_memory_get_state(const host::Invocation& inv);
host::Answer harness_memory_upsert(const host::Invocation& inv);
Result<json> harness_memory_delete(const host::Invocation& inv);
// The edited item, or null when no item has the id.
host::Answer harness_memory_edit(const host::Invocation& inv);
Result<json> harness_memory_set_opt_in(const host::Invocation& inv);
Result<json> harness_memory_set_enabled(const host::Invocation& inv);
host::Answer harness_memory_search(const host::Invocation& inv);
Result<json> harness_memory_build_context(const host::Invocation& inv);

// The first call of a process reads the file, and every change rewrites it: the pool.
inline constexpr std::array<host::CommandRow, 8> kMemoryCommands{{
    {"harness_memory_delete", host::Placement::Pool, host::answer<harness_memory_delete>},
    {"harness_memory_edit", host::Placement::Pool, host::answer<harness_memory_edit>},
    {"harness_memory_get_state", host::Placement::Pool, host::answer<harness_memory_get_state>},
    {"harness_memory_search", host::Placement::Pool, host::answer<harness_memory_search>},
    {"harness_memory_upsert", host::Placement::Pool, host::answer<harness_memory_upsert>},
    {"harness_memory_set_enabled", host::Placement::Pool, host::answer<harness_memory_set_enabled>},
    {"harness_memory_set_opt_in", host::Placement::Pool, host::answer<harness_memory_set_opt_in>},
    {"harness_memory_build_context", host::Placement::Pool, host::answer<harness_memory_build_context>},
}};

}  // namespace torvanel::harness
