#pragma once
// Small readers of fields in git's machine output, shared by the parsers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::git {

// ASCII white space as git's output uses it: space, tab, line feed, form feed, carriage return.
bool is_ascii_space(char c);

// `text` trimmed of ASCII white space at both ends.
std::string_view trim_ascii_space(std::string_view text);

// The pieces of `text` between runs of ASCII white space, empty pieces dropped.
std::vector<std::string_view> split_ascii_space(std::string_view text);

// An unsigned 32-bit decimal with one optional leading "+"; 0 for anything else.
std::uint32_t read_count(std::string_view text);

// A signed 64-bit decimal with one optional leading "+" or "-"; 0 for anything else.
std::int64_t read_signed(std::string_view text);

// A field of git output as text: ASCII needs no decoding, anything else is decoded lossily.
std::string decode_field(std::string_view bytes);

}  // namespace torvanel::git
