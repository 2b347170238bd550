#pragma once
// Standard base64 (RFC 4648, with padding).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The URL- and file-safe alphabet ("-" and "_" for "+" and "/"), without padding.
std::string base64url_encode(std::string_view bytes);
// nullopt on a character outside the alphabet or a bad length; whitespace is not accepted.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Lenient decoding of text from a page or a tool: TAB, LF, FF, CR, space and "=" are skipped
// wherever they stand (padding is optional), leftover bits at the end are dropped. Any other
// byte outside the alphabet fails with "invalid base64 character: " and the byte shown as a
// quoted character ('#', '\n', '\u{1}').
Result<std::string> base64_decode_lenient(std::string_view text);

// Decoding of a clip sent whole by the page: TAB, LF, FF, CR and space are dropped wherever
// they stand; what remains must form groups of four. In a group the first two characters are
// alphabet characters; a third "=" ends the group at one byte (its fourth is not looked at),
// a fourth "=" at two. A padded group may stand anywhere, not only at the end. Empty input
// gives an empty result.
enum class GroupedBase64Error { BadLength, BadCharacter };
std::expected<std::string, GroupedBase64Error> base64_decode_grouped(std::string_view text);

}  // namespace torvanel
