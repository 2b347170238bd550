#pragma once
// Calls a module's command the way the dispatcher does (by its row, with an application
// context) and waits for its one answer, whichever thread gives it.
#include <chrono>
#include <span>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::testing {

// The answer as the page receives it, keys in the handler's order.
host::Answer call_command_ordered(std::span<const host::CommandRow> rows, std::string_view name, json args,
                                  host::AppContext& ctx, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same answer as plain JSON, for comparisons that ignore key order.
Result<json> call_command(std::span<const host::CommandRow> rows, std::string_view name, json args,
                          host::AppContext& ctx, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace torvanel::testing
