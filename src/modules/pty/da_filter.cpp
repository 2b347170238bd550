#include "modules/pty/da_filter.hpp"

#include <cstring>

namespace torvanel::pty {

namespace {
constexpr std::uint8_t kEsc = 0x1b;

bool is_final_byte(std::uint8_t b) { return b >= 0x40 && b <= 0x7e; }
}  // namespace

void QueryFilter::pass_held(std::vector<std::uint8_t>& batch) {
  batch.insert(batch.end(), held_.begin(), held_.end());
  held_.clear();
}

void QueryFilter::flush(std::vector<std::uint8_t>& batch) {
  pass_held(batch);
  state_ = State::Ground;
}

void QueryFilter::finish_control(std::vector<std::uint8_t>& batch, const Answer& answer) {
  // held_ is ESC "[" parameters final.
  const char final_byte = held_.back();
  const std::string_view params = std::string_view(held_).substr(2, held_.size() - 3);
  const bool may_answer = !forwarded_ && batch.empty();
  bool dropped = false;
  if (final_byte == 'c' && may_answer && params.find_first_of("?;") == std::string_view::npos) {
    if (params.empty() || (params[0] >= '0' && params[0] <= '9')) {
      answer(kPrimaryAttributesAnswer);
      dropped = true;
    } else if (params[0] == '>') {
      answer(kSecondaryAttributesAnswer);
      dropped = true;
    } else if (params[0] == '=') {
      dropped = true;  // tertiary attributes: no answer, and not passed on
    }
  } else if (final_byte == 'n' && may_answer && !position_answered_ && held_ == "\x1b[6n") {
    answer(kCursorPositionAnswer);
    position_answered_ = true;
    dropped = true;
  }
  if (dropped) held_.clear();
  else pass_held(batch);
  state_ = State::Ground;
}

void QueryFilter::feed(std::span<const std::uint8_t> read, std::vector<std::uint8_t>& batch, const Answer& answer) {
  // Once output flows the filter is the identity: the front end answers every query itself.
  if (forwarded_) {
    if (!held_.empty()) flush(batch);
    batch.insert(batch.end(), read.begin(), read.end());
    return;
  }
  if (state_ == State::Ground && std::memchr(read.data(), kEsc, read.size()) == nullptr) {
    batch.insert(batch.end(), read.begin(), read.end());
  } else {
    for (std::size_t i = 0; i < read.size(); ++i) {
      const std::uint8_t b = read[i];
      switch (state_) {
        case State::Ground: {
          if (b == kEsc) {
            state_ = State::Escape;
            held_.assign(1, static_cast<char>(kEsc));
            break;
          }
          // Up to the next ESC in one step.
          const void* next = std::memchr(read.data() + i, kEsc, read.size() - i);
          const std::size_t end = next ? static_cast<const std::uint8_t*>(next) - read.data() : read.size();
          batch.insert(batch.end(), read.begin() + i, read.begin() + end);
          i = end - 1;
          break;
        }
        case State::Escape:
          if (b == kEsc) {
            batch.push_back(kEsc);  // the held ESC; the new one is held instead
          } else if (b == '[') {
            held_.push_back('[');
            state_ = State::Control;
          } else {
            held_.push_back(static_cast<char>(b));
            pass_held(batch);
            state_ = State::Ground;
          }
          break;
        case State::Control:
          held_.push_back(static_cast<char>(b));
          if (is_final_byte(b)) {
            finish_control(batch, answer);
          } else if (held_.size() > kMaxHeldSequence) {
            pass_held(batch);
            state_ = State::Ground;
          }
          break;
      }
    }
  }
  if (!batch.empty()) {
    forwarded_ = true;
    // Nothing will be answered any more: what is held may go out now.
    if (!held_.empty()) flush(batch);
  }
}

}  // namespace torvanel::pty
