#pragma once
// The command table: every module's rows joined at compile time, sorted and checked for
// duplicate names by the table helpers of host/command.hpp (the plugin operations use the same).
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::app {

using host::CommandRow;
using host::Placement;

using host::all_handlers_set;
using host::command_name_less;
using host::find_command;
using host::has_duplicate_names;
using host::join_command_tables;

// The program's table (all modules).
std::span<const CommandRow> command_table();

}  // namespace torvanel::app
