#include "modules/lsp/framing.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::lsp {

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

// The body length the header block announces: the first line named Content-Length decides.
std::expected<std::uint64_t, FrameError> header_length(std::string_view block) {
  while (true) {
    const auto newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    // A line that is not text ends the search: whatever follows cannot be trusted either.
    if (!is_valid_utf8(line)) break;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      if (ascii_iequals(trim_whitespace(line.substr(0, colon)), "content-length")) {
        const std::string_view value = trim_whitespace(line.substr(colon + 1));
        const auto length = parse_content_length(value);
        if (!length) return std::unexpected(FrameError{FrameError::Kind::InvalidLength, std::string(value), 0});
        if (*length > kFrameCap) return std::unexpected(FrameError{FrameError::Kind::OverCap, {}, *length});
        return *length;
      }
    }
    if (newline == std::string_view::npos) break;
    block.remove_prefix(newline + 1);
  }
  return std::unexpected(FrameError{FrameError::Kind::MissingLength, {}, 0});
}

}  // namespace

std::string frame_message(std::string_view body) {
  std::string frame = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  frame.append(body);
  return frame;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string FrameError::text() const {
  switch (kind) {
    case Kind::MissingLength: return "lsp frame missing Content-Length header";
    case Kind::InvalidLength: return fmt::format("lsp frame invalid Content-Length: {}", value);
    case Kind::OverCap: return fmt::format("lsp frame Content-Length {} exceeds cap {}", length, kFrameCap);
    case Kind::NotUtf8: break;
  }
  return "lsp frame payload is not valid UTF-8";
}

FrameReader::FrameReader() { pending_.reserve(8192); }

std::expected<void, FrameError> FrameReader::feed(std::string_view bytes, std::vector<Body>& batch) {
  // What earlier reads consumed goes once per read, not once per frame.
  if (start_ > 0) {
    pending_.erase(0, start_);  // position_ counts from start_, so it stays as it is
    start_ = 0;
  }
  pending_.append(bytes);
  for (;;) {
    auto more = decode_one(batch);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
  }
}

// True when a frame was decoded (try the next), false when more bytes are needed.
std::expected<bool, FrameError> FrameReader::decode_one(std::vector<Body>& batch) {
  const std::string_view pending = std::string_view(pending_).substr(start_);
  if (!have_header_) {
    const auto from = static_cast<std::size_t>(position_);
    const auto end =
        from + kTerminator.size() <= pending.size() ? pending.find(kTerminator, from) : std::string_view::npos;
    if (end == std::string_view::npos) {
      // A terminator split across reads is found: the search resumes 3 bytes before the end.
      position_ = pending.size() < 3 ? 0 : pending.size() - 3;
      return false;
    }
    auto length = header_length(pending.substr(0, end));
    if (!length) return std::unexpected(std::move(length).error());
    start_ += end + kTerminator.size();
    have_header_ = true;
    position_ = *length;
    return true;
  }
  if (pending.size() < position_) return false;
  const std::string_view body = pending.substr(0, static_cast<std::size_t>(position_));
  if (!is_valid_utf8(body)) return std::unexpected(FrameError{FrameError::Kind::NotUtf8, {}, 0});
  batch.emplace_back(body.begin(), body.end());
  start_ += body.size();
  have_header_ = false;
  position_ = 0;
  return true;
}

}  // namespace torvanel::lsp
