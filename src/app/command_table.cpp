#include "app/command_table.hpp"

#include "app/areas.hpp"
#include "app/launch_commands.hpp"

namespace torvanel::app {

namespace {
// Every area's rows (app/areas.hpp is generated from the folders under src/modules/) and the
// application's own.
constexpr auto kTable = join_command_tables(kAreaRows, kLaunchCommands);

static_assert(!has_duplicate_names(kTable), "two commands share one name");
static_assert(all_handlers_set(kTable), "a command row has no handler");
}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

}  // namespace torvanel::app
