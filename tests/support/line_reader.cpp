/*
 * Reads a pipe in large pieces and hands out one line per call; bytes after that line stay
 * buffered for the next call.
 */
#include "support/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

namespace torvanel::testing {

std::optional<std::string> LineReader::next(std::chrono::milliseconds timeout) {
  // One deadline covers all the reads of a line, so a slow trickle cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Only the bytes not yet looked at are searched: a line of megabytes arrives in many reads.
    if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    // A last piece without a line feed is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace torvanel::testing
