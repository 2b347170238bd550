#include "modules/harness/patch/line_changes.hpp"

#include <algorithm>
#include <vector>

namespace torvanel::harness {

namespace {

// Past this many differing lines the search costs more than the count is worth.
constexpr std::ptrdiff_t kMaxEdits = 4096;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The fewest lines removed plus added that turn `a` into `b` (the greedy forward search of
// an O((N+M)D) line diff), or -1 past kMaxEdits.
std::ptrdiff_t edit_distance(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                             const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1) {
  const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
  const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
  const std::ptrdiff_t max = std::min(n + m, kMaxEdits);
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(k + max + 1)]; };
  for (std::ptrdiff_t d = 0; d <= max; ++d) {
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && a[a0 + static_cast<std::size_t>(x)] == b[b0 + static_cast<std::size_t>(y)]) ++x, ++y;
      at(k) = x;
      if (x >= n && y >= m) return d;
    }
  }
  return -1;
}

}  // namespace

LineChanges count_line_changes(std::string_view before, std::string_view after) {
  const auto a = lines_of(before);
  const auto b = lines_of(after);
  std::size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  std::size_t a_end = a.size();
  std::size_t b_end = b.size();
  while (a_end > start && b_end > start && a[a_end - 1] == b[b_end - 1]) --a_end, --b_end;
  const std::size_t removed = a_end - start;
  const std::size_t added = b_end - start;
  const std::ptrdiff_t d = edit_distance(a, start, a_end, b, start, b_end);
  if (d < 0) return {added, removed};
  // d = removed + added - 2 * common, so the lines both sides keep follow from it.
  const std::size_t common = (removed + added - static_cast<std::size_t>(d)) / 2;
  return {added - common, removed - common};
}

}  // namespace torvanel::harness
