#pragma once
// A fast scan for a fixed piece of text, used to find the lines worth handing to the regular
// expression. It looks for the two rarest bytes of the needle at their distance, 32 bytes at
// a time (AVX2 where the processor has it, SSE2 otherwise), and checks the whole needle only
// where both are found.
#include <cstddef>
#include <string>
#include <string_view>

namespace torvanel::walk {

class LiteralFinder {
 public:
  LiteralFinder() = default;
  // `ascii_fold`: ASCII letters of the needle match either case; every other byte matches
  // only itself.
  LiteralFinder(std::string needle, bool ascii_fold);

  bool empty() const { return needle_.empty(); }
  const std::string& needle() const { return needle_; }

  // The offset of the first occurrence that starts at or after `from`, or npos.
  std::size_t find(std::string_view haystack, std::size_t from) const;

 private:
  std::string needle_;
  bool fold_ = false;
  std::size_t first_ = 0, second_ = 0;              // offsets of the two rare bytes in the needle
  unsigned char first_byte_ = 0, second_byte_ = 0;  // as compared (lower case when folded)
  unsigned char first_mask_ = 0, second_mask_ = 0;  // 0x20 for folded letters, else 0
  bool avx2_ = false;
};

// The number of "\n" bytes in `text`.
std::size_t count_newlines(std::string_view text);

}  // namespace torvanel::walk
