/*
 * Copies a conversation up to a boundary message into a new one, either alone or inside a new
 * workspace session. Both forks open an immediate transaction, look the request id up in
 * `fork_request`, and answer from that row when there is one. Otherwise they check the new
 * conversation id, read the source, insert the new rows, copy messages and parts, record the
 * request and commit. The helpers share the caller's connection and transaction, so none of them
 * may commit on its own.
 */
#include "modules/sessions/forks.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "modules/sessions/ids.hpp"

namespace torvanel::sessions {

namespace {

// A failed step's SQLite message behind the step's own prefix.
Status step(Status status, std::string_view prefix) {
  if (!status) return fail(std::string(prefix) + status.error());
  return ok();
}

// The rowids a query gives, read in full before anything is written.
Result<std::vector<std::int64_t>> rowids(sqlite::Statement& rows) {
  // SQLite leaves it undefined whether rows inserted into a table during a SELECT over it turn up
  // in that SELECT, so the ids are collected first. No rows give an empty vector; a failing step
  // ends the loop with its error.
  std::vector<std::int64_t> ids;
  while (TRY(rows.step())) ids.push_back(rows.column_int64(0));
  return ids;
}

// The messages a recorded fork's conversation holds now; a failed count is 0, not an error.
std::int64_t current_message_count(sqlite::Database& db, const std::string& conversation_id) {
  // Counts at the time of the repeated request, not of the fork: a fork that copied 3 messages and
  // has gained 2 since answers 5.
  auto stmt = db.prepare("SELECT COUNT(*) FROM message WHERE session_id = ?1");
  if (!stmt || !stmt->bind(1, conversation_id)) return 0;
  const auto row = stmt->step();
  return row && *row ? stmt->column_int64(0) : 0;
}

// A conversation id that the rest of the store would refuse (the conversation list save
// checks every id) must not come into being through a fork: once the front end held it, every
// later save of its list would fail.
Status check_new_conversation_id(std::string_view id) { return validate_session_id(id); }

// The views borrow from the request and from locals of the fork, so a value must be used within
// the call it is built for. The two workspace session ids are equal for a conversation fork and
// differ for a session fork, where one names the new session and the other the source.
struct ForkedConversation {
  std::string_view id;
  std::string_view title;
  std::string_view space_id;
  std::optional<std::string> workspace_session_id;
  std::string_view forked_from_conversation_id;
  std::optional<std::string> forked_from_session_id;
  std::string_view forked_from_message_id;
  std::int64_t boundary_index = 0;
};

// Both forks write their new conversation with this one statement, at position 0 (next to any
// conversation already there: no other position moves).
Status insert_forked_conversation(sqlite::Database& db, const ForkedConversation& c, std::int64_t now) {
  // One stamp, ?4, fills created_at, updated_at and forked_at. This is a plain INSERT, so a new id
  // that already names a conversation ends the fork with an error instead of overwriting that row.
  return step(
      db.run("INSERT INTO session (id, title, space_id, position, created_at, updated_at, workspace_session_id, "
             "forked_from_conversation_id, forked_from_session_id, forked_from_message_id, boundary_index, "
             "forked_at) VALUES (?1, ?2, ?3, 0, ?4, ?4, ?5, ?6, ?7, ?8, ?9, ?4)",
             c.id, c.title, c.space_id, now, c.workspace_session_id, c.forked_from_conversation_id,
             c.forked_from_session_id, c.forked_from_message_id, c.boundary_index),
      "failed to create forked conversation: ");
}

// Must run in the transaction that writes the copies: request row and copies then commit together,
// and a repeated request finds both or neither. A conversation fork passes no session id, which
// leaves the column NULL.
Status record_request(sqlite::Database& db, std::string_view request_id, std::string_view conversation_id,
                      const std::optional<std::string>& session_id, std::int64_t now) {
  return step(db.run("INSERT INTO fork_request (request_id, conversation_id, session_id, created_at) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     request_id, conversation_id, session_id, now),
              "failed to record fork request: ");
}

Status copy_layout(sqlite::Database& db, std::string_view source_session, std::string_view new_session,
                   std::int64_t now) {
  // The text is taken over as stored, without parsing it or running the checks of save_layout
  // again.
  const auto layout = TRY(db.query_text(
      "SELECT layout_json FROM workspace_session_layout WHERE workspace_session_id = ?1", source_session));
  // A source without a stored layout is no failure; the new workspace session then simply has none
  // either.
  if (!layout) return ok();
  // The focused leaf starts again at the first pane.
  return step(db.run("INSERT INTO workspace_session_layout (workspace_session_id, layout_json, focused_leaf_id, "
                     "updated_at) VALUES (?1, ?2, 1, ?3) ON CONFLICT(workspace_session_id) DO UPDATE SET "
                     "layout_json = excluded.layout_json, updated_at = excluded.updated_at",
                     new_session, *layout, now),
              "failed to copy layout: ");
}

// The conversation's space for a session fork: its own, or the source workspace session's when
// it cannot be read.
std::string conversation_space(sqlite::Database& db, const std::string& conversation_id, const std::string& fallback) {
  auto stmt = db.prepare("SELECT space_id FROM session WHERE id = ?1");
  if (!stmt || !stmt->bind(1, conversation_id)) return fallback;
  const auto row = stmt->step();
  // The first test catches a failed step, the second a conversation without a row. An empty
  // space_id in an existing row is still a value and is returned, not replaced by the fallback.
  if (!row || !*row) return fallback;
  auto space = stmt->read_text(0);
  return space ? *space : fallback;
}

// Makes an empty id and a NULL one the same, so that the forked row stores NULL in both cases.
std::optional<std::string> none_when_empty(std::optional<std::string> id) {
  if (id && id->empty()) return std::nullopt;
  return id;
}

// `messages` is the number copied for a new fork and the current count for a repeated request. The
// members are written in the order in which they are set here.
ordered_json conversation_fork_result(std::string conversation_id, std::int64_t messages, bool already_existed) {
  ordered_json result = ordered_json::object();
  result["conversationId"] = std::move(conversation_id);
  result["messageCount"] = messages;
  result["alreadyExisted"] = already_existed;
  return result;
}

ordered_json session_fork_result(std::string session_id, std::string conversation_id, std::int64_t messages,
                                 bool already_existed) {
  ordered_json result = ordered_json::object();
  result["sessionId"] = std::move(session_id);
  result["conversationId"] = std::move(conversation_id);
  result["messageCount"] = messages;
  result["alreadyExisted"] = already_existed;
  return result;
}

}  // namespace

// Three statements are prepared once and run again for each row. Message ids count the copied
// rows, while positions stay as they were: with source positions 0, 2, 5, boundary 2 and target
// "c2", the copies are "c2-m0" at position 0 and "c2-m1" at position 2. Messages that share the
// boundary's position are all copied.
Result<std::int64_t> copy_conversation_messages(sqlite::Database& db, std::string_view source, std::string_view target,
                                                std::int64_t boundary_position) {
  // Rows are copied by rowid with INSERT ... SELECT, so every copied value keeps its stored
  // form exactly.
  std::vector<std::int64_t> messages;
  {
    // The id breaks ties between equal positions, which keeps the numbering k independent of the
    // order SQLite happens to read in. The block ends this SELECT before the first insert.
    auto rows =
        TRY(db.prepare("SELECT rowid FROM message WHERE session_id = ?1 AND position <= ?2 ORDER BY position, id"));
    TRY_STATUS(rows.bind_all(source, boundary_position));
    messages = TRY(rowids(rows));
  }
  auto copy_message =
      TRY(db.prepare("INSERT INTO message (id, session_id, role, position, time_created, data) "
                     "SELECT ?1, ?2, role, position, time_created, data FROM message WHERE rowid = ?3"));
  auto copy_part =
      TRY(db.prepare("INSERT INTO part (id, session_id, message_id, position, verbose, overflow_ref, data) "
                     "SELECT ?1, ?2, ?3, position, verbose, overflow_ref, data FROM part WHERE rowid = ?4"));
  // Parts are found through the id of the source message, which the inner SELECT gets from its
  // rowid.
  auto select_parts = TRY(db.prepare(
      "SELECT rowid FROM part WHERE message_id = (SELECT id FROM message WHERE rowid = ?1) ORDER BY position, id"));
  for (std::size_t k = 0; k < messages.size(); ++k) {
    const std::string message_id = fmt::format("{}-m{}", target, k);
    TRY_STATUS(copy_message.bind_all(message_id, target, messages[k]));
    TRY_STATUS(step(copy_message.run(), "failed to copy message: "));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each pass
    // resets before the next bind.
    copy_message.reset();

    TRY_STATUS(select_parts.bind(1, messages[k]));
    const auto parts = TRY(rowids(select_parts));
    select_parts.reset();
    for (std::size_t j = 0; j < parts.size(); ++j) {
      // The copy points to the new message and the new conversation, not to the source's. The
      // first part of "c2-m1" becomes "c2-m1-p0".
      TRY_STATUS(copy_part.bind_all(fmt::format("{}-p{}", message_id, j), target, message_id, parts[j]));
      TRY_STATUS(step(copy_part.run(), "failed to copy part: "));
      copy_part.reset();
    }
  }
  return static_cast<std::int64_t>(messages.size());
}

Result<ordered_json> fork_conversation(sqlite::Database& db, const ConversationForkRequest& r) {
  // Taken once, so that every stamp this fork writes is the same.
  const std::int64_t now = now_unix_ms();
  // Immediate takes the write lock before the lookup. With a later lock, another connection could
  // record the same request id between the lookup and the inserts.
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));
  // A known request id is answered before any check, so a retry succeeds even when the source
  // conversation has been deleted since. The other fields of the request are not compared with the
  // first one.
  if (const auto recorded =
          TRY(db.query_text("SELECT conversation_id FROM fork_request WHERE request_id = ?1", r.request_id)))
    return conversation_fork_result(*recorded, current_message_count(db, *recorded), true);

  TRY_STATUS(check_new_conversation_id(r.new_conversation_id));
  std::optional<std::string> workspace_session;
  std::string space;
  {
    // The block closes the read before the writes start; only the workspace session and the space
    // are kept from the source row.
    auto source = TRY(db.prepare("SELECT workspace_session_id, space_id FROM session WHERE id = ?1"));
    TRY_STATUS(source.bind(1, r.source_conversation_id));
    if (!TRY(source.step())) return fail("source conversation not found: " + r.source_conversation_id);
    workspace_session = none_when_empty(TRY(source.read_optional_text(0)));
    space = TRY(source.read_text(1));
  }
  std::int64_t boundary_position = 0;
  {
    // Asking for the conversation as well as the message id refuses a boundary from another
    // conversation, whose position would mean nothing here.
    auto boundary = TRY(db.prepare("SELECT position FROM message WHERE id = ?1 AND session_id = ?2"));
    TRY_STATUS(boundary.bind_all(r.boundary_message_id, r.source_conversation_id));
    if (!TRY(boundary.step()))
      return fail(
          fmt::format("boundary message {} does not belong to {}", r.boundary_message_id, r.source_conversation_id));
    boundary_position = TRY(boundary.read_int64(0));
  }
  // The new conversation stays in the source's workspace session, so one value serves as its own
  // session and as the one it was forked from.
  TRY_STATUS(insert_forked_conversation(db,
                                        {.id = r.new_conversation_id,
                                         .title = r.title,
                                         .space_id = space,
                                         .workspace_session_id = workspace_session,
                                         .forked_from_conversation_id = r.source_conversation_id,
                                         .forked_from_session_id = workspace_session,
                                         .forked_from_message_id = r.boundary_message_id,
                                         .boundary_index = r.boundary_index},
                                        now));
  const auto copied =
      TRY(copy_conversation_messages(db, r.source_conversation_id, r.new_conversation_id, boundary_position));
  // No workspace session was made, so none is recorded.
  TRY_STATUS(record_request(db, r.request_id, r.new_conversation_id, std::nullopt, now));
  TRY_STATUS(transaction.commit());
  return conversation_fork_result(r.new_conversation_id, copied, false);
}

Result<ordered_json> fork_session(sqlite::Database& db, const SessionForkRequest& r) {
  const std::int64_t now = now_unix_ms();
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));
  {
    // COALESCE turns the NULL that a conversation fork records into an empty string, so its
    // request id, if repeated here, gives an empty sessionId.
    auto recorded =
        TRY(db.prepare("SELECT COALESCE(session_id, ''), conversation_id FROM fork_request WHERE request_id = ?1"));
    TRY_STATUS(recorded.bind(1, r.request_id));
    if (TRY(recorded.step())) {
      const std::string conversation = recorded.column_string(1);
      return session_fork_result(recorded.column_string(0), conversation, current_message_count(db, conversation),
                                 true);
    }
  }

  TRY_STATUS(check_new_conversation_id(r.new_conversation_id));
  // The source workspace session supplies the space of the new one and must exist; an unknown id
  // ends the fork before anything is written.
  const auto source_space =
      TRY(db.query_text("SELECT space_id FROM workspace_session WHERE id = ?1", r.source_session_id));
  if (!source_space) return fail("source session not found: " + r.source_session_id);
  std::string source_conversation;
  std::int64_t boundary_position = 0;
  {
    // The request names no source conversation: the row of the boundary message tells which
    // conversation is copied and up to which position.
    auto boundary = TRY(db.prepare("SELECT session_id, position FROM message WHERE id = ?1"));
    TRY_STATUS(boundary.bind(1, r.boundary_message_id));
    if (!TRY(boundary.step())) return fail("boundary message not found: " + r.boundary_message_id);
    source_conversation = TRY(boundary.read_text(0));
    boundary_position = TRY(boundary.read_int64(1));
  }
  // The kind depends on whether a path is present, not on its text: no path gives "shared" and
  // stores NULL as worktree_path.
  TRY_STATUS(step(db.run("INSERT INTO workspace_session (id, space_id, title, kind, worktree_path, position, "
                         "created_at, updated_at, forked_from_session_id, forked_from_conversation_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?6, ?7, ?8)",
                         r.new_session_id, *source_space, r.title, r.worktree_path ? "worktree" : "shared",
                         r.worktree_path, now, r.source_session_id, source_conversation),
                  "failed to create forked session: "));
  // `space_id` views the temporary string that conversation_space returns. It lives until the end
  // of the full expression and so outlasts the insert; a ForkedConversation built beforehand from
  // such a temporary would dangle.
  TRY_STATUS(insert_forked_conversation(db,
                                        {.id = r.new_conversation_id,
                                         .title = r.title,
                                         .space_id = conversation_space(db, source_conversation, *source_space),
                                         .workspace_session_id = r.new_session_id,
                                         .forked_from_conversation_id = source_conversation,
                                         .forked_from_session_id = r.source_session_id,
                                         .forked_from_message_id = r.boundary_message_id,
                                         .boundary_index = r.boundary_index},
                                        now));
  const auto copied =
      TRY(copy_conversation_messages(db, source_conversation, r.new_conversation_id, boundary_position));
  TRY_STATUS(copy_layout(db, r.source_session_id, r.new_session_id, now));
  // Recorded with the new workspace session, so that a repeated request can return both ids.
  TRY_STATUS(record_request(db, r.request_id, r.new_conversation_id, r.new_session_id, now));
  TRY_STATUS(transaction.commit());
  return session_fork_result(r.new_session_id, r.new_conversation_id, copied, false);
}

}  // namespace torvanel::sessions
