#pragma once
// The translation of an agent's session updates into the harness stream parts the page and
// the other turn consumers already understand: text and reasoning deltas, tool inputs and
// results, todos, and the two parts only agent turns have, "acp-commands" and "acp-config".
// A pure function of the update and the turn id; anything it does not understand gives
// nothing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace torvanel::acp {

// A tool content text is cut to this many bytes, a diff text to the other; a cut ends on a
// character boundary and is followed by kTruncatedMark.
inline constexpr std::size_t kToolTextLimit = 16384;
inline constexpr std::size_t kDiffTextLimit = 65536;
inline constexpr std::string_view kTruncatedMark = "\n... [truncated]";

// The update (the `update` of a session/update notification) as stream parts, in order; at
// most one part per update.
std::vector<json> acp_normalize_update(const json& update, std::string_view turn_id);

// The block's `text` when it is a text block ({"type": "text", "text": "..."}).
std::optional<std::string> acp_block_text(const json& block);
// The texts of the update's "content" items, joined by "\n" and cut; none when there is none.
std::optional<std::string> acp_tool_content_text(const json& update);
// The non-empty `path` of the first of the update's `locations`, if it has one.
std::optional<std::string> acp_first_location_path(const json& update);
// Titles agents give tool calls that say nothing more than the kind does.
bool is_generic_tool_title(std::string_view title);
// `text` whole when it fits in `limit` bytes, otherwise its longest prefix that fits and ends
// on a character boundary, then kTruncatedMark.
std::string cut_text(std::string_view text, std::size_t limit);

}  // namespace torvanel::acp
