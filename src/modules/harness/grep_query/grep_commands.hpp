#pragma once
// The content-search commands: `harness_grep` searches a folder tree (on the blocking pool),
// `harness_plan_grep_query` only plans a query. Their `caseSensitive` defaults differ: false
// for the search, true for the plan.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

Result<ordered_json> harness_grep(const host::Invocation& inv);
Result<ordered_json> harness_plan_grep_query(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kGrepQueryCommands{{
    {"harness_grep", host::Placement::Pool, host::answer<harness_grep>},
    {"harness_plan_grep_query", host::Placement::Pool, host::answer<harness_plan_grep_query>},
}};

}  // namespace torvanel::harness
