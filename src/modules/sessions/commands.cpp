/*
 * Reads the arguments of each store command out of the invocation, then hands `with_store` a
 * lambda that does the database work through the conversation, message, ledger, layout and fork
 * functions. An argument that cannot be read returns through TRY before `with_store` is reached,
 * so the store is not touched for it. Writes pass their Status through `done` and answer null,
 * while loads, adopts and forks return the JSON built by the function they call. The lambdas
 * capture locals by reference, which holds because each handler returns the result of `with_store`
 * directly.
 */
#include "modules/sessions/commands.hpp"

#include <functional>

#include "modules/sessions/conversations.hpp"
#include "modules/sessions/forks.hpp"
#include "modules/sessions/ids.hpp"
#include "modules/sessions/layouts.hpp"
#include "modules/sessions/ledger.hpp"
#include "modules/sessions/messages.hpp"
#include "modules/sessions/workspace_sessions.hpp"

namespace torvanel::sessions {

namespace {
// An argument of any JSON type, read in place: message lists can be large.
Result<std::reference_wrapper<const json>> any_arg(const host::Invocation& inv, std::string_view key) {
  // A key that is present with the value null is found here and handed on as JSON null; it does
  // not count as missing. The reference points into the arguments of `inv`, so it must not outlive
  // the invocation.
  if (!inv.has_raw_body() && inv.args().is_object())
    if (auto it = inv.args().find(key); it != inv.args().end()) return std::cref(*it);
  // Reached with a raw body, with arguments that are not an object, or when the key is absent.
  return fail(inv.arg<json>(key).error());  // the invocation layer's text for a missing argument
}

// Gives writes one common answer: null on success, the unchanged error on failure.
Result<json> done(Status status) {
  if (!status) return fail(std::move(status).error());
  return json(nullptr);
}
}  // namespace

Result<ordered_json> session_load_all(const host::Invocation& inv) {
  return with_store(inv, [](sqlite::Database& db) { return load_all_conversations(db); });
}

// The shape of the list is not checked here. A call with {"sessions": 5} gets past `any_arg` and
// fails inside `save_conversation_list` with "sessions must be an array".
Result<json> session_save_sessions_list(const host::Invocation& inv) {
  const json& sessions = TRY(any_arg(inv, "sessions")).get();
  return with_store(inv, [&](sqlite::Database& db) { return done(save_conversation_list(db, sessions)); });
}

Result<json> session_set_active(const host::Invocation& inv) {
  const auto space_id = TRY(inv.arg<std::string>("spaceId"));
  const auto conversation_id = TRY(inv.arg<std::optional<std::string>>("sessionId"));
  // Both ids are checked before the store is opened, so an invalid id is reported even when the
  // open would fail too.
  TRY_STATUS(validate_space_id(space_id));
  // No conversation is a valid request: the check is skipped and the space's pointer is stored
  // without one.
  if (conversation_id) TRY_STATUS(validate_session_id(*conversation_id));
  return with_store(inv,
                    [&](sqlite::Database& db) { return done(set_active_conversation(db, space_id, conversation_id)); });
}

// Removes the messages and the ledger but leaves the row in `session`. That row goes when a later
// list save no longer names it.
Result<json> session_delete_session_data(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(delete_conversation_data(db, id)); });
}

Result<json> session_delete_legacy_active(const host::Invocation& inv) {
  // Deleting a key that is not there matches no row and still succeeds, so the command can be
  // repeated. Afterwards `load_all_conversations` reports `legacyActiveId` as null.
  return with_store(inv,
                    [](sqlite::Database& db) { return done(db.run("DELETE FROM kv WHERE key = 'legacy_active_id'")); });
}

Result<json> session_get_last_model(const host::Invocation& inv) {
  // The return type is spelled out so that the early return inside TRY and the plain JSON value of
  // the last line both convert to it.
  return with_store(inv, [](sqlite::Database& db) -> Result<json> {
    const auto model = TRY(kv_get(db, "last_selected_model_id"));
    return or_null<json>(model);
  });
}

Result<json> session_set_last_model(const host::Invocation& inv) {
  // The model id is stored as given, with no check of its form, unlike the session ids in this
  // file.
  const auto id = TRY(inv.arg<std::string>("id"));
  return with_store(inv, [&](sqlite::Database& db) { return done(kv_set(db, "last_selected_model_id", id)); });
}

Result<json> session_save_messages(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  const json& messages = TRY(any_arg(inv, "messages")).get();
  // Without a value the flag counts as false, so a caller has to say explicitly that the
  // conversation is new.
  const bool is_new = TRY(inv.arg<std::optional<bool>>("isNew")).value_or(false);
  // Checked after all three arguments are read: a call with a bad id and no `messages` reports the
  // missing argument, not the id.
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(save_messages(db, id, messages, is_new)); });
}

Result<json> session_load_messages(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return load_messages(db, id); });
}

Result<json> session_save_ledger(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  // Taken by reference like the message list and passed on with its type unchecked here;
  // `save_ledger` receives whatever JSON the caller sent.
  const json& ledger = TRY(any_arg(inv, "ledger")).get();
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return done(save_ledger(db, id, ledger)); });
}

Result<json> session_load_ledger(const host::Invocation& inv) {
  const auto id = TRY(inv.arg<std::string>("id"));
  TRY_STATUS(validate_session_id(id));
  return with_store(inv, [&](sqlite::Database& db) { return load_ledger(db, id); });
}

// Workspace sessions and layouts check their ids inside the store lock, after the open, so a
// failed open is reported in preference to an invalid id.

Result<ordered_json> workspace_session_load_all(const host::Invocation& inv) {
  return with_store(inv, [](sqlite::Database& db) { return load_all_workspace_sessions(db); });
}

Result<ordered_json> workspace_session_adopt(const host::Invocation& inv) {
  const auto space_id = TRY(inv.arg<std::string>("spaceId"));
  const auto title = TRY(inv.arg<std::string>("title"));
  return with_store(inv, [&](sqlite::Database& db) { return adopt_workspace_session(db, space_id, title); });
}

Result<json> workspace_session_set_active(const host::Invocation& inv) {
  const auto space_id = TRY(inv.arg<std::string>("spaceId"));
  // The id is optional, and an empty optional is passed through as it is, so
  // `set_active_workspace_session` has to handle both cases.
  const auto workspace_session_id = TRY(inv.arg<std::optional<std::string>>("sessionId"));
  return with_store(inv, [&](sqlite::Database& db) {
    return done(set_active_workspace_session(db, space_id, workspace_session_id));
  });
}

Result<json> workspace_session_set_active_conversation(const host::Invocation& inv) {
  const auto workspace_session_id = TRY(inv.arg<std::string>("workspaceSessionId"));
  const auto conversation_id = TRY(inv.arg<std::optional<std::string>>("conversationId"));
  return with_store(inv, [&](sqlite::Database& db) {
    return done(set_workspace_active_conversation(db, workspace_session_id, conversation_id));
  });
}

Result<json> workspace_session_save_layout(const host::Invocation& inv) {
  const auto workspace_session_id = TRY(inv.arg<std::string>("workspaceSessionId"));
  // The layout arrives as a string holding JSON text, not as a JSON value, and is passed to
  // `save_layout` without being parsed here.
  const auto layout_json = TRY(inv.arg<std::string>("layoutJson"));
  const auto focused_leaf_id = TRY(inv.arg<std::int64_t>("focusedLeafId"));
  return with_store(inv, [&](sqlite::Database& db) {
    return done(save_layout(db, workspace_session_id, layout_json, focused_leaf_id));
  });
}

Result<ordered_json> workspace_session_load_layout(const host::Invocation& inv) {
  const auto workspace_session_id = TRY(inv.arg<std::string>("workspaceSessionId"));
  return with_store(inv, [&](sqlite::Database& db) { return load_layout(db, workspace_session_id); });
}

Result<ordered_json> session_fork(const host::Invocation& inv) {
  // The request is filled completely before the store is opened. A field that cannot be read ends
  // the command first, so `fork_session` never sees a half-filled request. `worktreePath` is the
  // one field that may be left out.
  SessionForkRequest request;
  request.request_id = TRY(inv.arg<std::string>("requestId"));
  request.source_session_id = TRY(inv.arg<std::string>("sourceSessionId"));
  request.new_session_id = TRY(inv.arg<std::string>("newSessionId"));
  request.new_conversation_id = TRY(inv.arg<std::string>("newConversationId"));
  request.boundary_message_id = TRY(inv.arg<std::string>("boundaryMessageId"));
  request.boundary_index = TRY(inv.arg<std::int64_t>("boundaryIndex"));
  request.title = TRY(inv.arg<std::string>("title"));
  request.worktree_path = TRY(inv.arg<std::optional<std::string>>("worktreePath"));
  return with_store(inv, [&](sqlite::Database& db) { return fork_session(db, request); });
}

Result<ordered_json> conversation_fork(const host::Invocation& inv) {
  // Differs from the session fork in its source, which is a conversation id, and in carrying
  // neither a new session id nor a worktree path.
  ConversationForkRequest request;
  request.request_id = TRY(inv.arg<std::string>("requestId"));
  request.source_conversation_id = TRY(inv.arg<std::string>("sourceConversationId"));
  request.new_conversation_id = TRY(inv.arg<std::string>("newConversationId"));
  request.boundary_message_id = TRY(inv.arg<std::string>("boundaryMessageId"));
  request.boundary_index = TRY(inv.arg<std::int64_t>("boundaryIndex"));
  request.title = TRY(inv.arg<std::string>("title"));
  return with_store(inv, [&](sqlite::Database& db) { return fork_conversation(db, request); });
}

}  // namespace torvanel::sessions
