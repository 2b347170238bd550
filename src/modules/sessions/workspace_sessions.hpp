#pragma once
// Workspace sessions (table `workspace_session`): named working contexts inside a space that
// group conversations, with the pointers to the one a space shows (`active_workspace_session`)
// and to the conversation each of them shows (`active_conversation`). Each operation runs on a
// connection the caller holds under the store lock, and checks its own ids there.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

// {sessions: [WorkspaceSessionRecord...], actives: [...], activeConversations: [...]}; the
// workspace sessions ordered by space, then position.
Result<ordered_json> load_all_workspace_sessions(sqlite::Database& db);

// Gives the space its default workspace session "ws-<space id>" (created with `title` when
// missing), attaches every conversation of the space that belongs to no workspace session,
// and fills the two pointers where they are missing, all in one transaction. Answers
// {session, reparentedConversations, created}.
Result<ordered_json> adopt_workspace_session(sqlite::Database& db, std::string_view space_id, std::string_view title);

// Which workspace session a space shows: a named one must be a workspace session of the space;
// none is stored as NULL.
Status set_active_workspace_session(sqlite::Database& db, std::string_view space_id,
                                    const std::optional<std::string>& workspace_session_id);

// Which conversation a workspace session shows: a named one must belong to it; none is stored
// as NULL for any workspace session id.
Status set_workspace_active_conversation(sqlite::Database& db, std::string_view workspace_session_id,
                                         const std::optional<std::string>& conversation_id);

}  // namespace torvanel::sessions
