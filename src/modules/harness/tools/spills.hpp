#pragma once
// Tool output too large for the conversation: the whole (redacted) text is kept as a spill, in
// a file under the spill folder or in memory when no file can be written, and the model gets
// its first and last 6000 characters with a marker naming the spill, which it pages through
// with `read_spill`. Sizes are counted in characters, not bytes. Spill files are never pruned.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/harness/tools/tool_stores.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kSpillThresholdChars = 16000;
inline constexpr std::size_t kSpillPreviewChars = 6000;
inline constexpr std::size_t kSpillMemoryEntries = 200;
inline constexpr std::size_t kSpillWindowMinChars = 200;
inline constexpr std::size_t kSpillWindowMaxChars = 24000;
inline constexpr std::size_t kSpillDefaultWindowChars = 12000;

struct SpillResult {
  std::string text;                     // the redacted text, or its preview when it spilled
  std::optional<std::string> spill_id;  // set exactly when it spilled
  bool spilled = false;
};

// ASCII letters, digits, "-" and "_" stay, every other character becomes one "_", at most 80
// characters, "default" for an empty text. A text that had to change (a character replaced or
// the text cut) ends in "-" and 8 hex digits of a hash of its bytes, still within 80, so two
// ids never share a name; a text that needs no change is returned as it is.
std::string sanitize_id_component(std::string_view text);

// "<tool>-<call id>" (an empty part as "default"), sanitised as one text, so the id is at
// most 80 characters and a clean one is found again as it is.
std::string spill_id_for(std::string_view tool_name, std::string_view call_id);

// Redacts `text` (command-output mode when `command_output`) and spills it when it has more
// than 16000 characters. Never fails: a folder or file that cannot be written keeps the spill
// in memory.
SpillResult spill_tool_output(SpillStore& store, std::string_view session_id, std::string_view call_id,
                              std::string_view tool_name, std::string_view text, bool command_output);

// A window of a spill: "[spill <id>: chars <from>..<to> of <total>]\n<text>", the length held
// to 200..24000 characters; an offset at or past the end answers a one-line note as a success.
// Fails only when the spill is found nowhere or its file cannot be read.
Result<std::string> read_spill_window(SpillStore& store, std::string_view session_id, std::string_view spill_id,
                                      std::size_t offset, std::size_t length);

}  // namespace torvanel::harness
