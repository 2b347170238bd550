#pragma once
// Compile-time tables: several fixed arrays of one element type joined into one, in order.
#include <algorithm>
#include <array>
#include <cstddef>

namespace torvanel {

template <class T, std::size_t... Ns>
constexpr auto concat_arrays(const std::array<T, Ns>&... tables) {
  std::array<T, (Ns + ... + 0)> out{};
  std::size_t at = 0;
  ((std::copy(tables.begin(), tables.end(), out.begin() + at), at += Ns), ...);
  return out;
}

}  // namespace torvanel
