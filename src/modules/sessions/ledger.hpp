#pragma once
// One ledger per conversation (table `session_ledger`): a JSON document the front end keeps
// beside the messages. The store does not look inside it.
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

// Replaces the conversation's ledger by `ledger` (any JSON value), creating a bare conversation
// row when there is none, in one transaction.
Status save_ledger(sqlite::Database& db, std::string_view conversation_id, const json& ledger);

// The stored ledger, which must be a JSON array; [] when the conversation has none.
Result<json> load_ledger(sqlite::Database& db, std::string_view conversation_id);

}  // namespace torvanel::sessions
