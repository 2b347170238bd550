#pragma once
// The exact-string edit engine behind edit_file and apply_patch: replaces the text the model
// quotes (`old_string`) with `new_string` inside one file's text. Models quote imprecisely, so
// the engine tries three strategies, strict to tolerant, and takes the first that finds
// anything: the text itself, then line by line with each line trimmed, then line by line with
// white space runs collapsed. A block found line by line gets the file's own indentation
// carried over to the new text. More than one place without `replace_all` is refused rather
// than guessed. Pure: no file is read or written, and every input gives a result or an error.
//
// Line endings: "\r\n" and "\n" match alike; a file holding any "\r\n" comes back with "\r\n"
// throughout, any other file with "\n".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace torvanel::harness {

enum class MatchStrategy : std::uint8_t { Exact, LineTrimmed, WhitespaceNormalized };
inline constexpr std::array<std::string_view, 3> kMatchStrategyNames = {"exact", "line_trimmed",
                                                                        "whitespace_normalized"};
constexpr std::string_view strategy_name(MatchStrategy s) { return kMatchStrategyNames[static_cast<std::size_t>(s)]; }

struct EditResult {
  std::string content;
  MatchStrategy strategy = MatchStrategy::Exact;
  std::uint64_t matches = 0;             // places replaced
  std::uint64_t first_changed_line = 0;  // 1-based, in the text before the edit
};

struct EditError {
  std::string code;  // "EMPTY_TARGET", "AMBIGUOUS_MATCH" or "NOT_FOUND"
  std::string message;
  std::uint64_t matches = 0;  // candidate places (0 unless ambiguous)
};

using EditOutcome = std::variant<EditResult, EditError>;

// With `replace_all`, line windows that overlap are replaced as a non-overlapping set taken
// from the top of the file (a window is taken when it starts below the last one taken), and
// `matches` counts the windows replaced.
EditOutcome apply_exact_edit(std::string_view content, std::string_view old_string, std::string_view new_string,
                             bool replace_all);

}  // namespace torvanel::harness
