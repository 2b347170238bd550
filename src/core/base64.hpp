#pragma once
// Standard base64 (RFC 4648, with padding).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// nullopt on a character outside the alphabet or a bad length; whitespace is not accepted.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Lenient decoding of text from a page or a tool: TAB, LF, FF, CR, space and "=" are skipped
// wherever they stand (padding is optional), leftover bits at the end are dropped. Any other
// byte outside the alphabet fails with "invalid base64 character: " and the byte shown as a
// quoted character ('#', '\n', '\u{1}').
Result<std::string> base64_decode_lenient(std::string_view text);

}  // namespace torvanel
