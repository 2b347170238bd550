#include "modules/walk/line_searcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace torvanel::walk {

namespace {

// Small enough to stay in a core's cache between the read, the NUL check and the search.
constexpr std::size_t kBlock = 128 * 1024;

bool has_utf16_mark(std::string_view b) {
  return b.size() >= 2 && ((static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) ||
                           (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF));
}

// read(2) until it gives something, fails or reaches the end.
ssize_t read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd, into, room);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::string_view searchable_text(std::string_view bytes, std::string& scratch) {
  std::string_view text = bytes;
  if (has_utf16_mark(bytes)) {
    if (static_cast<unsigned char>(bytes[0]) == 0xFF) {
      scratch = utf16le_lossy(bytes.substr(2));
    } else {  // big-endian: swap each pair into little-endian order first
      std::string swapped(bytes.substr(2));
      for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
      scratch = utf16le_lossy(swapped);
    }
    text = scratch;
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  if (const void* nul = std::memchr(text.data(), 0, text.size()))
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  return text;
}

void FileSearcher::search_bytes(std::string_view bytes, const LineSink& sink) {
  matcher_.matching_lines(searchable_text(bytes, decoded_), 0, sink);
}

bool FileSearcher::search_utf16(int fd, std::size_t have, const LineSink& sink) {
  for (;;) {
    if (buffer_.size() - have < kBlock) buffer_.resize(have + kBlock);
    const ssize_t n = read_some(fd, buffer_.data() + have, buffer_.size() - have);
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  search_bytes(std::string_view(buffer_.data(), have), sink);
  return true;
}

bool FileSearcher::search_fd(int fd, std::size_t size, const LineSink& sink) {
  if (buffer_.size() < 2 * kBlock) buffer_.resize(2 * kBlock);
  std::size_t carry = 0;  // an unfinished line kept at the front of the buffer
  std::size_t begin = 0;  // where the text starts (after a UTF-8 mark)
  std::size_t total = 0;  // bytes read so far
  std::uint64_t lines_before = 0;
  for (bool first = true;; first = false) {
    if (buffer_.size() - carry < kBlock) buffer_.resize(carry + kBlock);  // a line longer than a block
    const ssize_t n = read_some(fd, buffer_.data() + carry, buffer_.size() - carry);
    if (n < 0) return false;
    total += static_cast<std::size_t>(n);
    std::size_t end = carry + static_cast<std::size_t>(n);
    // A known size saves the read that would only say "end of file".
    bool last = n == 0 || (size > 0 && total >= size);
    if (first) {
      const std::string_view head(buffer_.data(), end);
      if (has_utf16_mark(head)) return last ? (search_bytes(head, sink), true) : search_utf16(fd, end, sink);
      if (head.starts_with("\xEF\xBB\xBF")) begin = 3;
    }
    if (const void* nul = std::memchr(buffer_.data() + carry, 0, static_cast<std::size_t>(n))) {
      end = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
      last = true;
    }
    std::size_t complete = end;  // the text up to the last line end, or all of it at the end
    if (!last) {
      const void* nl = end > begin ? ::memrchr(buffer_.data() + begin, '\n', end - begin) : nullptr;
      complete = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1 : begin;
    }
    const std::string_view text(buffer_.data() + begin, complete - begin);
    if (!text.empty() && !matcher_.matching_lines(text, lines_before, sink)) return true;
    if (last) return true;
    lines_before += count_newlines(text);
    carry = end - complete;
    std::memmove(buffer_.data(), buffer_.data() + complete, carry);
    begin = 0;
  }
}

}  // namespace torvanel::walk
