// Compiled by a test, not linked: a table with two rows of one name must fail to compile.
#include "app/command_table.hpp"

namespace {
void handler(torvanel::host::Invocation&&) {}

constexpr std::array<torvanel::host::CommandRow, 2> first{{
    {"fs_stat", torvanel::host::Placement::Pool, handler},
    {"fs_copy", torvanel::host::Placement::Inline, handler},
}};
#ifdef NO_DUPLICATE
constexpr std::array<torvanel::host::CommandRow, 1> second{{{"fs_rename", torvanel::host::Placement::Inline, handler}}};
#else
constexpr std::array<torvanel::host::CommandRow, 1> second{{{"fs_stat", torvanel::host::Placement::Inline, handler}}};
#endif
constexpr auto table = torvanel::app::join_command_tables(first, second);
static_assert(!torvanel::app::has_duplicate_names(table), "two commands share one name");
}  // namespace
