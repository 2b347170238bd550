#pragma once
// The store commands. Each is asynchronous: it reads its arguments, then does all of its
// database work on the blocking pool under the store lock (opening the database on first use).
#include <array>

#include "core/json.hpp"
#include "host/command.hpp"
#include "modules/sessions/store.hpp"

namespace torvanel::sessions {

Result<json> session_load_all(const host::Invocation& inv);
Result<json> session_save_sessions_list(const host::Invocation& inv);
Result<json> session_set_active(const host::Invocation& inv);
Result<json> session_delete_session_data(const host::Invocation& inv);
Result<json> session_delete_legacy_active(const host::Invocation& inv);
Result<json> session_get_last_model(const host::Invocation& inv);
Result<json> session_set_last_model(const host::Invocation& inv);
Result<json> session_save_messages(const host::Invocation& inv);
Result<json> session_load_messages(const host::Invocation& inv);
Result<json> session_save_ledger(const host::Invocation& inv);
Result<json> session_load_ledger(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 11> sessions_commands{{
    {"session_delete_legacy_active", host::CommandKind::Async, host::answer_blocking<session_delete_legacy_active>},
    {"session_delete_session_data", host::CommandKind::Async, host::answer_blocking<session_delete_session_data>},
    {"session_get_last_model", host::CommandKind::Async, host::answer_blocking<session_get_last_model>},
    {"session_load_all", host::CommandKind::Async, host::answer_blocking<session_load_all>},
    {"session_load_ledger", host::CommandKind::Async, host::answer_blocking<session_load_ledger>},
    {"session_load_messages", host::CommandKind::Async, host::answer_blocking<session_load_messages>},
    {"session_save_ledger", host::CommandKind::Async, host::answer_blocking<session_save_ledger>},
    {"session_save_messages", host::CommandKind::Async, host::answer_blocking<session_save_messages>},
    {"session_save_sessions_list", host::CommandKind::Async, host::answer_blocking<session_save_sessions_list>},
    {"session_set_active", host::CommandKind::Async, host::answer_blocking<session_set_active>},
    {"session_set_last_model", host::CommandKind::Async, host::answer_blocking<session_set_last_model>},
}};

}  // namespace torvanel::sessions
