#pragma once
// The page's read-back of a session's journal.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

// {"sessionId", "afterSeq"?}: the session's records after afterSeq (absent or null: 0), at most
// the last 500, each written like its journal line. Sets the journal folder first, so the
// journal reads before any turn has run.
host::Answer harness_read_journal(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kJournalCommands{{
    {"harness_read_journal", host::Placement::Pool, host::answer<harness_read_journal>},
}};

}  // namespace torvanel::harness
