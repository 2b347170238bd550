#pragma once
// The pane layout of a workspace session (table `workspace_session_layout`): a JSON text that
// belongs to the front end, kept byte for byte, with the id of the focused leaf pane. The store
// checks only that the text is a JSON object whose "root" is not null.
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

inline constexpr std::size_t kMaxLayoutBytes = 65536;

// Checks the layout (size, JSON, root, focused leaf, in that order) and stores it in place of
// any earlier one; a refused layout leaves the stored one unchanged. The workspace session id
// is not checked and need not exist.
Status save_layout(sqlite::Database& db, std::string_view workspace_session_id, std::string_view layout_json,
                   std::int64_t focused_leaf_id);

// {layoutJson, focusedLeafId} as stored, or null when the workspace session has no layout.
Result<ordered_json> load_layout(sqlite::Database& db, std::string_view workspace_session_id);

}  // namespace torvanel::sessions
