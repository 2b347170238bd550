#include "modules/sessions/messages.hpp"

#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/sessions/conversations.hpp"
#include "modules/sessions/values.hpp"

namespace torvanel::sessions {

namespace {

// The message id when the element can be stored: an object whose `id` is a non-empty string.
const std::string* message_id(const json& element) {
  const json* id = find_member(element, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return nullptr;
  return &id->get_ref<const std::string&>();
}

// The refusal of an id that another conversation's row holds.
Status owned_elsewhere(std::string_view what, const std::string& id, const std::optional<std::string>& owner) {
  return fail(fmt::format("{} id {} already belongs to conversation {}", what, quote_debug(id),
                          quote_debug(owner.value_or(""))));
}

// An insert that was ignored met a message id that another conversation owns: this
// conversation's own rows were deleted first and repeated ids are skipped before the insert.
Status message_owned_elsewhere(sqlite::Database& db, const std::string& message) {
  return owned_elsewhere("message", message,
                         TRY(db.query_text("SELECT session_id FROM message WHERE id = ?1", message)));
}

// An ignored part insert: a part id repeated within this save keeps its first row, as a
// repeated message id does; one that another conversation owns fails the save.
Status check_part_owner(sqlite::Database& db, const std::string& part, std::string_view conversation_id) {
  const auto owner = TRY(db.query_text("SELECT session_id FROM part WHERE id = ?1", part));
  if (owner == conversation_id) return ok();
  return owned_elsewhere("part", part, owner);
}

}  // namespace

Status save_messages(sqlite::Database& db, std::string_view conversation_id, const json& messages, bool is_new) {
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));
  // Checked inside the write transaction: two processes saving a first message under one id
  // are ordered by it, and the second is refused.
  if (is_new) {
    const auto held = TRY(db.query_text("SELECT id FROM message WHERE session_id = ?1 LIMIT 1", conversation_id));
    if (held) return fail(fmt::format("Another chat already uses the id {}; not saved.", conversation_id));
  }
  TRY_STATUS(ensure_conversation_row(db, conversation_id));
  TRY_STATUS(db.run("DELETE FROM message WHERE session_id = ?1", conversation_id));
  if (!messages.is_array()) return fail("messages must be an array");
  auto insert_message =
      TRY(db.prepare("INSERT OR IGNORE INTO message (id, session_id, role, position, time_created, data) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  auto insert_part =
      TRY(db.prepare("INSERT OR IGNORE INTO part (id, session_id, message_id, position, verbose, overflow_ref, data) "
                     "VALUES (?1, ?2, ?3, ?4, 1, NULL, ?5)"));
  std::set<std::string_view> seen;
  std::int64_t index = 0;
  for (const json& element : messages) {
    const std::int64_t position = index++;
    const std::string* id = message_id(element);
    if (!id || !seen.insert(*id).second) continue;
    TRY_STATUS(insert_message.bind_all(*id, conversation_id, text_member(element, "role"), position,
                                       integer_member(element, "createdAt"), stored_json(element)));
    TRY_STATUS(insert_message.run());
    insert_message.reset();
    if (db.changes() == 0) return message_owned_elsewhere(db, *id);
    const json* parts = find_member(element, "parts");
    if (!parts || !parts->is_array()) continue;
    std::set<std::string> part_ids;
    std::int64_t j = 0;
    for (const json& part : *parts) {
      const std::int64_t part_position = j++;
      std::string part_id = text_member(part, "id");
      if (part_id.empty()) part_id = fmt::format("{}:p{}", *id, part_position);
      if (!part_ids.insert(part_id).second) continue;
      TRY_STATUS(insert_part.bind_all(part_id, conversation_id, *id, part_position, stored_json(part)));
      TRY_STATUS(insert_part.run());
      insert_part.reset();
      if (db.changes() == 0) TRY_STATUS(check_part_owner(db, part_id, conversation_id));
    }
  }
  return transaction.commit();
}

Result<json> load_messages(sqlite::Database& db, std::string_view conversation_id) {
  auto rows = TRY(db.prepare("SELECT data FROM message WHERE session_id = ?1 ORDER BY position"));
  TRY_STATUS(rows.bind(1, conversation_id));
  json list = json::array();
  while (TRY(rows.step())) list.push_back(TRY(parse_json(TRY(rows.read_text(0)))));
  if (list.empty()) return json(nullptr);
  return list;
}

}  // namespace torvanel::sessions
