#pragma once
// Answers the terminal queries a program sends before any of its output has reached the
// front end's terminal (which then cannot answer yet): device attributes (primary and
// secondary) and the first cursor-position report. Everything else passes through unchanged
// and in order; once some output has been passed on, every query goes to the front end.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::pty {

inline constexpr std::string_view kPrimaryAttributesAnswer = "\x1b[?1;2c";
inline constexpr std::string_view kSecondaryAttributesAnswer = "\x1b[>0;276;0c";
inline constexpr std::string_view kCursorPositionAnswer = "\x1b[1;1R";
// The longest control sequence held back while it is incomplete.
inline constexpr std::size_t kMaxHeldSequence = 255;

class QueryFilter {
 public:
  using Answer = std::function<void(std::string_view)>;

  // Filters one read into `batch` (the bytes of this read to pass on, empty at the call),
  // writing answers through `answer`.
  void feed(std::span<const std::uint8_t> read, std::vector<std::uint8_t>& batch, const Answer& answer);
  // Passes on a sequence still held (at the end of the output).
  void flush(std::vector<std::uint8_t>& batch);

  bool output_forwarded() const { return forwarded_; }

 private:
  enum class State : std::uint8_t { Ground, Escape, Control };
  void finish_control(std::vector<std::uint8_t>& batch, const Answer& answer);
  void pass_held(std::vector<std::uint8_t>& batch);

  State state_ = State::Ground;
  std::string held_;
  bool forwarded_ = false;
  bool position_answered_ = false;
};

}  // namespace torvanel::pty
