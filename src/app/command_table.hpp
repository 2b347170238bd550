#pragma once
// The command table: every module's rows joined at compile time, sorted by (length, bytes)
// and checked for duplicate names. Lookup is a binary search that compares the length first,
// then the bytes: no hashing, no allocation.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::app {

using host::Placement;
using host::CommandRow;

constexpr bool command_name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

template <std::size_t... Ns>
constexpr auto join_command_tables(const std::array<CommandRow, Ns>&... tables) {
  auto out = host::concat_rows(tables...);
  std::sort(out.begin(), out.end(),
            [](const CommandRow& a, const CommandRow& b) { return command_name_less(a.name, b.name); });
  return out;
}

template <std::size_t N>
constexpr bool has_duplicate_names(const std::array<CommandRow, N>& sorted) {
  for (std::size_t i = 1; i < N; ++i)
    if (sorted[i - 1].name == sorted[i].name) return true;
  return false;
}

template <std::size_t N>
constexpr bool all_handlers_set(const std::array<CommandRow, N>& table) {
  for (const auto& row : table)
    if (row.handler == nullptr || row.name.empty()) return false;
  return true;
}

// The row named exactly `name`, or nullptr.
constexpr const CommandRow* find_command(std::span<const CommandRow> sorted, std::string_view name) {
  std::size_t lo = 0, hi = sorted.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const auto& row = sorted[mid];
    if (row.name.size() == name.size() && row.name == name) return &row;
    if (command_name_less(row.name, name)) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// The program's table (all modules).
std::span<const CommandRow> command_table();

}  // namespace torvanel::app
