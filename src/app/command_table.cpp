#include "app/command_table.hpp"

#include "app/launch_commands.hpp"

namespace torvanel::app {

namespace {
// Every module's rows. Add a module's `commands` array here when its handlers exist.
constexpr auto kTable = join_command_tables(launch_commands);

static_assert(!has_duplicate_names(kTable), "two commands share one name");
static_assert(all_handlers_set(kTable), "a command row has no handler");
}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

}  // namespace torvanel::app
