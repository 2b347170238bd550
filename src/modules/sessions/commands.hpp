/*
 * Declares the command handlers and binds each to its public name in a compile-time table, which
 * the area header returns from `commands()` for the application to pick up. All handlers take the
 * invocation and return a Result, so `host::answer` can wrap them as template arguments whether
 * they give json or ordered_json. A new command needs a declaration, a definition and a table row.
 */
#pragma once
// The store commands. Each is asynchronous: it reads its arguments, then does all of its
// database work on the blocking pool under the store lock (opening the database on first use).
#include <array>

#include "core/json.hpp"
#include "host/command.hpp"
#include "modules/sessions/store.hpp"

namespace torvanel::sessions {

// Answers whose member order is declared are ordered_json; the others are run-time values.
Result<ordered_json> session_load_all(const host::Invocation& inv);
// The list sent is the complete one: stored conversations it leaves out are deleted, and so are
// the active pointers to them.
Result<json> session_save_sessions_list(const host::Invocation& inv);
// Without a `sessionId` the space keeps its row but points at no conversation.
Result<json> session_set_active(const host::Invocation& inv);
Result<json> session_delete_session_data(const host::Invocation& inv);
Result<json> session_delete_legacy_active(const host::Invocation& inv);
// Answers null until a model has been stored.
Result<json> session_get_last_model(const host::Invocation& inv);
Result<json> session_set_last_model(const host::Invocation& inv);
Result<json> session_save_messages(const host::Invocation& inv);
Result<json> session_load_messages(const host::Invocation& inv);
Result<json> session_save_ledger(const host::Invocation& inv);
Result<json> session_load_ledger(const host::Invocation& inv);
// The fork commands take the ids of the new records from the caller, who has to supply them in the
// arguments.
Result<ordered_json> session_fork(const host::Invocation& inv);
Result<ordered_json> conversation_fork(const host::Invocation& inv);
Result<ordered_json> workspace_session_load_all(const host::Invocation& inv);
Result<ordered_json> workspace_session_adopt(const host::Invocation& inv);
Result<json> workspace_session_set_active(const host::Invocation& inv);
Result<json> workspace_session_set_active_conversation(const host::Invocation& inv);
Result<json> workspace_session_save_layout(const host::Invocation& inv);
Result<ordered_json> workspace_session_load_layout(const host::Invocation& inv);

// Rows are in alphabetical order of their names, and a new one should keep to that. The size is
// written out and has to grow with the table: a twentieth row under size 19 does not compile,
// while a size larger than the number of rows would leave empty rows at the end. The strings are
// what callers send, so renaming a function must not change its string unless the callers change
// as well.
inline constexpr std::array<host::CommandRow, 19> kSessionsCommands{{
    {"conversation_fork", host::Placement::Pool, host::answer<conversation_fork>},
    {"session_delete_legacy_active", host::Placement::Pool, host::answer<session_delete_legacy_active>},
    {"session_delete_session_data", host::Placement::Pool, host::answer<session_delete_session_data>},
    {"session_fork", host::Placement::Pool, host::answer<session_fork>},
    {"session_get_last_model", host::Placement::Pool, host::answer<session_get_last_model>},
    {"session_load_all", host::Placement::Pool, host::answer<session_load_all>},
    {"session_load_ledger", host::Placement::Pool, host::answer<session_load_ledger>},
    {"session_load_messages", host::Placement::Pool, host::answer<session_load_messages>},
    {"session_save_ledger", host::Placement::Pool, host::answer<session_save_ledger>},
    {"session_save_messages", host::Placement::Pool, host::answer<session_save_messages>},
    {"session_save_sessions_list", host::Placement::Pool, host::answer<session_save_sessions_list>},
    {"session_set_active", host::Placement::Pool, host::answer<session_set_active>},
    {"session_set_last_model", host::Placement::Pool, host::answer<session_set_last_model>},
    {"workspace_session_adopt", host::Placement::Pool, host::answer<workspace_session_adopt>},
    {"workspace_session_load_all", host::Placement::Pool, host::answer<workspace_session_load_all>},
    {"workspace_session_load_layout", host::Placement::Pool, host::answer<workspace_session_load_layout>},
    {"workspace_session_save_layout", host::Placement::Pool, host::answer<workspace_session_save_layout>},
    {"workspace_session_set_active", host::Placement::Pool, host::answer<workspace_session_set_active>},
    {"workspace_session_set_active_conversation", host::Placement::Pool,
     host::answer<workspace_session_set_active_conversation>},
}};

}  // namespace torvanel::sessions
