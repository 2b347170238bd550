/*
 * Declares the bot command handlers and lists them in a compile-time table that pairs the name of
 * each with its adapter. The table is handed to the application through commands() in the area
 * header, so a handler without a row there is not offered by it.
 */
#pragma once
// The ten bot commands the page calls: the registry, one bot, the changes, the prompt and the
// run settings. A refused change answers its sentence as the error.
#include <array>

#include "host/command.hpp"

namespace torvanel::bots {

// Declared ahead of the table because its rows take these functions as template arguments.
host::Answer bots_load(const host::Invocation& inv);
host::Answer bots_get(const host::Invocation& inv);
host::Answer bots_create(const host::Invocation& inv);
host::Answer bots_update(const host::Invocation& inv);
host::Answer bots_duplicate(const host::Invocation& inv);
host::Answer bots_delete(const host::Invocation& inv);
host::Answer bots_reset(const host::Invocation& inv);
host::Answer bots_set_shared_memory(const host::Invocation& inv);
host::Answer bots_prompt_prefix(const host::Invocation& inv);
host::Answer bots_resolve_capabilities(const host::Invocation& inv);

// The compiler does not check that a name matches the handler beside it. A new command needs a
// declaration, a row and a larger array size; a row too many does not compile.
inline constexpr std::array<host::CommandRow, 10> kBotCommands{{
    {"bots_load", host::Placement::Inline, host::answer<bots_load>},
    {"bots_get", host::Placement::Inline, host::answer<bots_get>},
    {"bots_create", host::Placement::Inline, host::answer<bots_create>},
    {"bots_update", host::Placement::Inline, host::answer<bots_update>},
    {"bots_duplicate", host::Placement::Inline, host::answer<bots_duplicate>},
    {"bots_delete", host::Placement::Inline, host::answer<bots_delete>},
    {"bots_reset", host::Placement::Inline, host::answer<bots_reset>},
    {"bots_set_shared_memory", host::Placement::Inline, host::answer<bots_set_shared_memory>},
    {"bots_prompt_prefix", host::Placement::Inline, host::answer<bots_prompt_prefix>},
    {"bots_resolve_capabilities", host::Placement::Inline, host::answer<bots_resolve_capabilities>},
}};

}  // namespace torvanel::bots
