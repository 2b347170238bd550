// The terminal-query filter over a program's output, cut into reads at the positions the
// leading bytes pick. What it passes on is the output with whole queries taken out, in order:
// with no query answered (and no tertiary-attributes query, which is dropped unanswered),
// exactly the output; every answer is one of the three it knows.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "modules/pty/da_filter.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto cuts = in.until('\x01');
  const auto output = in.rest();

  pty::QueryFilter filter;
  std::string passed;
  std::vector<std::string> answers;
  std::vector<std::uint8_t> batch;
  for (auto piece : fuzz::pieces(output, cuts)) {
    batch.clear();
    filter.feed({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, batch,
                [&](std::string_view answer) { answers.emplace_back(answer); });
    passed.append(batch.begin(), batch.end());
  }
  batch.clear();
  filter.flush(batch);
  passed.append(batch.begin(), batch.end());

  for (const auto& answer : answers)
    FUZZ_CHECK(answer == pty::kPrimaryAttributesAnswer || answer == pty::kSecondaryAttributesAnswer ||
               answer == pty::kCursorPositionAnswer);
  // Tertiary attribute queries ("ESC [ = c") are dropped without an answer.
  if (answers.empty() && output.find("\x1b[=") == std::string_view::npos) {
    FUZZ_CHECK_EQ(passed, output);
  } else {
    // A subsequence of the output, shorter by at least three bytes ("ESC [ c") per answer.
    std::size_t at = 0;
    for (char c : passed) {
      while (at < output.size() && output[at] != c) ++at;
      FUZZ_CHECK(at < output.size());
      ++at;
    }
    FUZZ_CHECK(passed.size() + 3 * answers.size() <= output.size());
  }
  return 0;
}
