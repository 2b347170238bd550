#pragma once
// The frames a language server reads and writes on its standard streams: a header block of
// "\r\n"-ended lines closed by an empty line, then exactly as many body bytes as the
// Content-Length header announces. We write that one header only; we read and ignore any other.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::lsp {

// The largest body we accept from a server (64 MiB); one byte more ends the server.
inline constexpr std::uint64_t kFrameCap = 67108864;

// "Content-Length: N\r\n\r\n" followed by the body: one buffer, written with one write.
std::string frame_message(std::string_view body);

// A Content-Length value: one optional leading "+" and then ASCII digits (leading zeros
// allowed), as an unsigned 64-bit number. Anything else, a lone sign, or an overflow: none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

struct FrameError {
  enum class Kind { MissingLength, InvalidLength, OverCap, NotUtf8 };
  Kind kind = Kind::MissingLength;
  std::string value;         // invalid_length: the trimmed header value
  std::uint64_t length = 0;  // over_cap: the announced length
  std::string text() const;
};

using Body = std::vector<std::uint8_t>;

// Cuts a server's output into bodies. One reader per server; not shared between threads.
class FrameReader {
 public:
  static constexpr std::size_t kReadSize = 32768;  // the most one read takes from the pipe

  FrameReader();
  // Appends `bytes` and decodes every frame they complete into `batch` (in order). On an
  // error the reader is spent: the caller drops the batch and stops.
  std::expected<void, FrameError> feed(std::string_view bytes, std::vector<Body>& batch);

 private:
  std::expected<bool, FrameError> decode_one(std::vector<Body>& batch);

  std::string pending_;
  std::size_t start_ = 0;       // pending_ before this offset is consumed
  bool have_header_ = false;    // the current frame's header was parsed
  std::uint64_t position_ = 0;  // no header yet: where the terminator search resumes; else the body length
};

}  // namespace torvanel::lsp
