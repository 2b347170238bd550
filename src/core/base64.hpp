#pragma once
// Standard base64 (RFC 4648, with padding).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// nullopt on a character outside the alphabet or a bad length; whitespace is not accepted.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace torvanel
