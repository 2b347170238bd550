#pragma once
// Conversations and the conversation list: the `session` rows (one per conversation), the
// per-space active pointers, and the two kv values the list commands read and write. Each
// operation runs on a connection the caller holds under the store lock.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

// {sessions: [SessionRecord...], actives: [ActiveSessionEntry...], legacyActiveId}, the
// records in list order.
Result<ordered_json> load_all_conversations(sqlite::Database& db);

// Replaces the stored list by `sessions` in one transaction: upserts every kept element and
// deletes the conversations (with their messages, parts and ledgers) and the active pointers
// that the list no longer holds. Fails with "sessions must be an array" or the id rule's error,
// leaving the stored list unchanged.
Status save_conversation_list(sqlite::Database& db, const json& sessions);

// Which conversation a space shows; the ids are checked by the caller.
Status set_active_conversation(sqlite::Database& db, std::string_view space_id,
                               const std::optional<std::string>& conversation_id);

// Deletes a conversation's messages (their parts go with them) and then its ledger. Not one
// transaction: when the second delete fails the messages stay deleted.
Status delete_conversation_data(sqlite::Database& db, std::string_view conversation_id);

// Creates a bare conversation row (empty title and space, 0 stamps, after the last position)
// when `conversation_id` has none; an existing row is left as it is.
Status ensure_conversation_row(sqlite::Database& db, std::string_view conversation_id);

}  // namespace torvanel::sessions
