#pragma once
// One file's search as the content search does it: the file is read through one buffer (no
// memory maps) in blocks that stay in the processor's cache while they are searched; a
// UTF-16 byte-order mark turns the whole file into UTF-8 text first (a UTF-8 mark is
// dropped); the text ends at the first NUL byte (what comes before it is still searched, its
// unfinished last line as a line); every matching line goes to the sink with its number.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "modules/walk/search_pattern.hpp"

namespace torvanel::walk {

// The text the search sees in a whole file's `bytes`: decoded into `scratch` when the bytes
// start with a UTF-16 mark, else a view of `bytes` without a UTF-8 mark; cut at the first NUL.
std::string_view searchable_text(std::string_view bytes, std::string& scratch);

class FileSearcher {
 public:
  explicit FileSearcher(std::shared_ptr<const SearchPattern> pattern) : matcher_(std::move(pattern)) {}

  // Reads the open file `fd` (`size` bytes expected; 0 when unknown) and searches it. False
  // when reading failed; the lines the sink saw before stay seen.
  bool search_fd(int fd, std::size_t size, const LineSink& sink);
  // Searches a whole file's bytes already in memory.
  void search_bytes(std::string_view bytes, const LineSink& sink);

 private:
  bool search_utf16(int fd, std::size_t have, const LineSink& sink);

  LineMatcher matcher_;
  std::string buffer_;
  std::string decoded_;
};

}  // namespace torvanel::walk
