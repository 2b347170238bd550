#pragma once
// A conversation's messages (table `message`) and their parts (table `part`). A save replaces
// the whole stored list of one conversation; a load answers the stored message objects.
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

// Replaces the conversation's messages and parts by `messages` in one transaction, creating a
// bare conversation row when there is none. Fails with "messages must be an array", with
// "message id <id> already belongs to conversation <id>" when another conversation owns a
// message id (message ids are global), or with the library's message; on any failure the
// earlier messages stay. `is_new`: the caller made this id for a chat of its own, so stored
// messages under it are another chat's (another window's): the save is refused with
// "Another chat already uses the id <id>; not saved." and nothing changes.
Status save_messages(sqlite::Database& db, std::string_view conversation_id, const json& messages, bool is_new = false);

// The stored message objects in position order, or null when there is none.
Result<json> load_messages(sqlite::Database& db, std::string_view conversation_id);

}  // namespace torvanel::sessions
