/*
 * Writes and reads a conversation's ledger as one JSON text; saving takes any value, and loading
 * parses the text and refuses whatever is not an array.
 */
#include "modules/sessions/ledger.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "modules/sessions/conversations.hpp"
#include "modules/sessions/values.hpp"

namespace torvanel::sessions {

namespace {

// "at line L column C" of the first character that is not white space.
std::string position_of_value(std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++column;
    } else {
      break;
    }
  }
  return fmt::format("at line {} column {}", line, column + 1);
}

}  // namespace

Status save_ledger(sqlite::Database& db, std::string_view conversation_id, const json& ledger) {
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));
  // Runs in the same transaction as the ledger write, so a failed write does not leave a new bare
  // conversation behind.
  TRY_STATUS(ensure_conversation_row(db, conversation_id));
  TRY_STATUS(db.run("INSERT OR REPLACE INTO session_ledger (session_id, data) VALUES (?1, ?2)", conversation_id,
                    stored_json(ledger)));
  return transaction.commit();
}

Result<json> load_ledger(sqlite::Database& db, std::string_view conversation_id) {
  auto rows = TRY(db.prepare("SELECT data FROM session_ledger WHERE session_id = ?1"));
  TRY_STATUS(rows.bind(1, conversation_id));
  if (!TRY(rows.step())) return json::array();
  const std::string text = TRY(rows.read_text(0));
  json ledger = TRY(parse_json(text));
  if (!ledger.is_array())
    return fail(fmt::format("{} {}", jsonread::invalid_type(ledger, "a sequence"), position_of_value(text)));
  return ledger;
}

}  // namespace torvanel::sessions
