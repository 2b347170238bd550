#pragma once
// Shared by the fuzz targets: the entry point every target defines, a property check that
// stops the run (a failed property is a fault like a crash), and a reader that cuts one input
// into the pieces a target needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

// Two texts that must be equal; on a difference both are printed, control bytes escaped.
#define FUZZ_CHECK_EQ(a, b)                                                                           \
  do {                                                                                                \
    if (!((a) == (b))) {                                                                              \
      std::fprintf(stderr, "%s:%d: %s != %s\n  left:  %s\n  right: %s\n", __FILE__, __LINE__, #a, #b, \
                   torvanel::fuzz::escaped(a).c_str(), torvanel::fuzz::escaped(b).c_str());           \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (0)

namespace torvanel::fuzz {

inline std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The input as text, with helpers that take a leading selector byte and cut the rest.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

  // The next byte (0 once the input is used up).
  std::uint8_t byte() {
    if (text_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(text_.front());
    text_.remove_prefix(1);
    return b;
  }
  // Everything up to the next `separator` (or the rest), consuming the separator.
  std::string_view until(char separator) {
    auto at = text_.find(separator);
    auto piece = text_.substr(0, at);
    text_.remove_prefix(at == std::string_view::npos ? text_.size() : at + 1);
    return piece;
  }
  std::string_view rest() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// A glob of lower-case letters, digits, ".", "/", "?" and "*" without "**": one that fnmatch(3)
// reads as the glob compilers do, so it can be the oracle.
inline bool simple_glob(std::string_view glob) {
  if (glob.empty() || glob.find("**") != std::string_view::npos) return false;
  for (char c : glob)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '?' || c == '*'))
      return false;
  return true;
}

// `text` cut into pieces at the positions the bytes of `cuts` pick (each byte a step of 1 to
// 256): the same bytes fed in those pieces must give what the whole gives.
inline std::vector<std::string_view> pieces(std::string_view text, std::string_view cuts) {
  std::vector<std::string_view> out;
  std::size_t at = 0, i = 0;
  while (at < text.size()) {
    std::size_t step = cuts.empty() ? 1 : static_cast<std::uint8_t>(cuts[i++ % cuts.size()]) + 1;
    step = std::min(step, text.size() - at);
    out.push_back(text.substr(at, step));
    at += step;
  }
  return out;
}

}  // namespace torvanel::fuzz
