#include "modules/sessions/commands.hpp"

#include <functional>

#include "modules/sessions/conversations.hpp"
#include "modules/sessions/ids.hpp"
#include "modules/sessions/ledger.hpp"
#include "modules/sessions/messages.hpp"

namespace torvanel::sessions {

namespace {
// A command answers a plain (byte-sorted) JSON value: a record's declared member order does
// not survive past this point.
json answer(const ordered_json& record) { return json(record); }

// An argument of any JSON type, read in place: message lists can be large.
Result<std::reference_wrapper<const json>> any_arg(const host::Invocation& inv, std::string_view key) {
  if (!inv.has_raw_body() && inv.args().is_object())
    if (auto it = inv.args().find(key); it != inv.args().end()) return std::cref(*it);
  return fail(inv.arg<json>(key).error());  // the invocation layer's text for a missing argument
}

Result<json> done(Status status) {
  if (!status) return fail(std::move(status).error());
  return json(nullptr);
}
}  // namespace

Result<json> session_load_all(const host::Invocation& inv) {
  return with_store(inv, [](sqlite::Database& db) -> Result<json> { return answer(TRY(load_all_conversations(db))); });
}

Result<json> session_save_sessions_list(const host::Invocation& inv) {
  const json& sessions = TRY(any_arg(inv, "sessions")).get();
  return with_store(inv, [&](sqlite::Database& db) { return done(save_conversation_list(db, sessions)); });
}

Result<json> session_set_active(const host::Invocation& inv) {
  const auto space_id = TRY(inv.arg<std::string>("spaceId"));
  const auto conversation_id = TRY(inv.arg<std::optional<std::string>>("sessionId"));
  TRY_STATUS(validate_space_id(space_id));
  if (conversation_id) TRY_STATUS(validate_session_id(*conversation_id));
  return with_store(inv, [&](sqlite::Database& db) {
    return done(set_active_conversation(db, space_id, conversation_id));
  });
}

Result<json> session_delete_session_data(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(delete_conversation_data(db, id)); });
}

Result<json> session_delete_legacy_active(const host::Invocation& inv) {
  return with_store(inv, [](sqlite::Database& db) {
    return done(db.run("DELETE FROM kv WHERE key = 'legacy_active_id'"));
  });
}

Result<json> session_get_last_model(const host::Invocation& inv) {
  return with_store(inv, [](sqlite::Database& db) -> Result<json> {
    const auto model = TRY(kv_get(db, "last_selected_model_id"));
    return model ? json(*model) : json(nullptr);
  });
}

Result<json> session_set_last_model(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  return with_store(inv, [&](sqlite::Database& db) { return done(kv_set(db, "last_selected_model_id", id)); });
}

Result<json> session_save_messages(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  const json& messages = TRY(any_arg(inv, "messages")).get();
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(save_messages(db, id, messages)); });
}

Result<json> session_load_messages(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return load_messages(db, id); });
}

Result<json> session_save_ledger(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  const json& ledger = TRY(any_arg(inv, "ledger")).get();
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(save_ledger(db, id, ledger)); });
}

Result<json> session_load_ledger(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return load_ledger(db, id); });
}

}  // namespace torvanel::sessions
