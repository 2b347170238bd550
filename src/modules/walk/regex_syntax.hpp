#pragma once
// Text-level work on user regular expressions before and after RE2 compiles them: escaping a
// literal, the Unicode meaning of the Perl classes, the nesting depth, and the pieces of
// plain text every match must contain.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::walk {

// `text` as a pattern that matches it literally: each of \ . + * ? ( ) | [ ] { } ^ $ gets a
// backslash before it; every other character is copied.
std::string escape_regex_literal(std::string_view text);

// RE2 reads \d, \s and \w (and \D, \S, \W) as ASCII classes; search patterns mean the
// Unicode ones (decimal digits, White_Space, letters/marks/digits/connectors). Rewrites them,
// outside and inside bracket classes (\W and \S inside a bracket stay ASCII: RE2 cannot
// subtract inside a class). \b and \B keep RE2's ASCII word boundary.
std::string with_unicode_perl_classes(std::string_view pattern);

// How deeply groups and bracket classes nest in `pattern` (0 for none).
std::size_t nesting_depth(std::string_view pattern);

// Runs of plain text that every match of `pattern` contains, in pattern order; empty when
// the pattern has an alternation at the top or a construct this reading does not follow.
// Only valid for patterns RE2 accepted.
std::vector<std::string> required_literals(std::string_view pattern);

// True when a flag group of `pattern` names "i" (case folding for some part of it).
bool mentions_case_folding(std::string_view pattern);

// True when `text` holds an upper-case letter (the Unicode Uppercase property).
bool has_uppercase_letter(std::string_view text);

}  // namespace torvanel::walk
