#pragma once
// Whole lines from a pipe, each waited for at most a given time.
#include <chrono>
#include <optional>
#include <string>

#include "core/fd.hpp"

namespace torvanel::testing {

class LineReader {
 public:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // The next line without its "\n"; nullopt on time-out or end of stream.
  std::optional<std::string> next(std::chrono::milliseconds timeout);

 private:
  UniqueFd fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

}  // namespace torvanel::testing
