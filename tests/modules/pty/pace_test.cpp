// Which output reaches the page at once: a keystroke's echo does, a flood keeps frame pacing.
#include <gtest/gtest.h>

#include "modules/pty/output.hpp"

namespace torvanel::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Prompt needs both limits to hold, each inclusive: 1 to kEchoBytes bytes, and input no older than
// kEchoWindow. One byte or one millisecond more gives Frame.
TEST(OutputPace, AnEchoGoesAtOnceAndAFloodAtTheFramePace) {
  struct Case {
    const char* what;
    std::size_t bytes;
    // The maximum duration stands for no input yet, so it may be compared but adding to it would
    // overflow.
    steady_clock::duration since_input;
    host::Pace pace;
  };
  // The literal rows also bound the constants: kEchoBytes must be at least 900, kEchoWindow at
  // least 40 ms, and kReadBlock larger than kEchoBytes.
  const Case cases[] = {
      {"a key's echo", 1, milliseconds(1), host::Pace::Prompt},
      {"a prompt redrawn after Enter", 900, milliseconds(40), host::Pace::Prompt},
      {"the largest echo at the window's end", pty::kEchoBytes, pty::kEchoWindow, host::Pace::Prompt},
      {"a flood's batch right after Enter", pty::kEchoBytes + 1, milliseconds(1), host::Pace::Frame},
      {"a whole read block", pty::kReadBlock, milliseconds(0), host::Pace::Frame},
      {"small output long after input", 10, pty::kEchoWindow + milliseconds(1), host::Pace::Frame},
      {"output of a terminal never typed into", 10, steady_clock::duration::max(), host::Pace::Frame},
      {"nothing", 0, milliseconds(1), host::Pace::Frame},
  };
  for (const auto& c : cases) EXPECT_EQ(pty::output_pace(c.bytes, c.since_input), c.pace) << c.what;
}

}  // namespace
}  // namespace torvanel::testing
