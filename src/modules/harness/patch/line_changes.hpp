#pragma once
// How many lines a change of a whole text adds and removes, counted as a line diff counts them
// (a changed line is one removed and one added), so a rewritten file reports what it changed
// and not every line it holds.
#include <cstddef>
#include <string_view>

namespace torvanel::harness {

struct LineChanges {
  std::size_t additions = 0;
  std::size_t deletions = 0;
};

// Lines end at "\n"; a last line without one is a line too. Past a few thousand differing
// lines the exact count is given up for the changed span between the common start and end.
LineChanges count_line_changes(std::string_view before, std::string_view after);

}  // namespace torvanel::harness
