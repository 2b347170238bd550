#pragma once
// Forks: a new conversation that receives copies of a conversation's messages (with their
// parts) up to and including a boundary message, and remembers where it came from; a session
// fork also makes a new workspace session around it with a copy of the source's pane layout.
// Each fork is one transaction, and is idempotent by its request id (table `fork_request`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

struct ConversationForkRequest {
  std::string request_id;
  std::string source_conversation_id;
  std::string new_conversation_id;
  std::string boundary_message_id;
  std::int64_t boundary_index = 0;  // stored as given; the boundary is found by the message id
  std::string title;
};

struct SessionForkRequest {
  std::string request_id;
  std::string source_session_id;  // a workspace session
  std::string new_session_id;
  std::string new_conversation_id;
  std::string boundary_message_id;
  std::int64_t boundary_index = 0;
  std::string title;
  std::optional<std::string> worktree_path;  // any string makes the new workspace session a worktree one
};

// {conversationId, messageCount, alreadyExisted}.
Result<ordered_json> fork_conversation(sqlite::Database& db, const ConversationForkRequest& request);

// {sessionId, conversationId, messageCount, alreadyExisted}.
Result<ordered_json> fork_session(sqlite::Database& db, const SessionForkRequest& request);

// Copies the messages of `source` whose position is at most `boundary_position`, with their
// parts, into `target` under the ids "<target>-m<k>" and "<target>-m<k>-p<j>" (k and j count
// from 0 in position order); everything else of a row is copied unchanged. Gives the number of
// messages copied. Runs inside the caller's transaction.
Result<std::int64_t> copy_conversation_messages(sqlite::Database& db, std::string_view source, std::string_view target,
                                                std::int64_t boundary_position);

}  // namespace torvanel::sessions
