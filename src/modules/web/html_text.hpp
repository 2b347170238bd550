#pragma once
// Small text operations on bits of HTML taken from search results.
#include <string>
#include <string_view>

namespace torvanel::web {

// Drops every tag (and any stray ">"), then joins the remaining words with single spaces
// (words split at Unicode White_Space), so nothing is left at either end.
std::string strip_html_tags(std::string_view text);

// One left-to-right pass over named (lt gt quot apos nbsp amp) and numeric entities; the ";"
// must come at most 12 bytes after the "&". Anything that does not decode stays as written,
// and decoded text is never scanned again ("&amp;lt;" gives "&lt;"). nbsp gives a plain space.
std::string decode_html_entities(std::string_view text);

// The code point as UTF-8 (a valid scalar value is assumed).
void append_utf8(std::string& out, char32_t c);

}  // namespace torvanel::web
