#pragma once
// The history commands of the block terminal's input: inline suggestion, command words,
// recording a command, and the searchable list.
#include <array>

#include "host/command.hpp"

namespace torvanel::history {

Result<json> history_suggest(const host::Invocation& inv);
Result<json> history_command_words(const host::Invocation& inv);
Result<json> history_record(const host::Invocation& inv);
Result<json> history_list(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kHistoryCommands{{
    {"history_commands", host::Placement::Pool, host::answer<history_command_words>},
    {"history_list", host::Placement::Pool, host::answer<history_list>},
    {"history_record", host::Placement::Pool, host::answer<history_record>},
    {"history_suggest", host::Placement::Pool, host::answer<history_suggest>},
}};

}  // namespace torvanel::history
