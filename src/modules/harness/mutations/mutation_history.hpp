#pragma once
// Each session's mutation turns, shared through HarnessState: every file an agent turn
// creates, changes or deletes, with its content from before the turn, so that the turn can be
// undone. Memory only, for the life of the process.
//
// A path is one file by its exact text (POSIX names are case-sensitive and a backslash is an
// ordinary character). A rollback touches a path only when it resolves inside an authorised
// workspace root and the write policy allows it; everything else is reported as skipped and
// left as it is.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::harness {

enum class MutationKind : std::uint8_t { Create, Modify, Delete };

inline constexpr std::string_view kMutationKindNames[] = {"create", "modify", "delete"};

struct FileMutation {
  std::string path;  // as path_to_slash_string writes it
  MutationKind kind = MutationKind::Create;
  std::optional<std::string> previous_content;
  bool skipped_binary_or_large = false;
  std::int64_t timestamp = 0;
};

struct MutationTurn {
  std::string turn_id;
  std::string session_id;
  std::int64_t started_at = 0;
  std::vector<FileMutation> mutations;
};

struct RollbackResult {
  std::string turn_id;
  std::vector<std::string> restored;
  std::vector<std::string> deleted;
  std::vector<std::string> skipped;
};

struct MutationHistory {
  std::mutex mutex;
  std::map<std::string, std::vector<MutationTurn>, std::less<>> turns;  // by session id, oldest first
  std::atomic<std::uint64_t> next_turn_number{1};
};

// A session keeps at most this many turns once a turn is opened.
inline constexpr std::size_t kMaxMutationTurns = 30;
// Content is captured for files of at most this many bytes.
inline constexpr std::uint64_t kMaxCapturedBytes = 2 * 1024 * 1024;

// "turn-<ms>-<n>".
std::string new_mutation_turn_id(MutationHistory& history);

// Opens a turn at the end of the session's list (dropping the oldest beyond 30); its id.
std::string begin_mutation_turn(MutationHistory& history, std::string_view session_id);

// Records one file before a tool creates, changes or deletes it; never fails. Without a turn
// id it goes to the newest turn (one is opened when there is none); a turn id no turn has
// opens that turn. The first recording of a path in a turn is the one kept.
void record_file_mutation(MutationHistory& history, std::string_view session_id,
                          const std::optional<std::string>& turn_id, std::string_view path, MutationKind kind);

// Take the newest (or the named) turn out of the history and undo it. The errors:
// "no mutation history for session <s>", "no turns to roll back for session <s>",
// "turn <t> not found in session <s>".
Result<RollbackResult> rollback_last_mutation_turn(MutationHistory& history, std::string_view session_id,
                                                   workspace::WorkspaceRegistry& registry);
Result<RollbackResult> rollback_mutation_turn(MutationHistory& history, std::string_view session_id,
                                              std::string_view turn_id, workspace::WorkspaceRegistry& registry);

// Undoes a turn already taken out of the history, newest mutation first: files it created are
// removed, files it changed or deleted get their earlier content back (atomically; a file still
// there keeps its mode).
RollbackResult restore_mutation_turn(const MutationTurn& turn, workspace::WorkspaceRegistry& registry);

// A copy of the session's turns (empty for an unknown session).
std::vector<MutationTurn> list_mutation_turns(MutationHistory& history, std::string_view session_id);

ordered_json to_json(const FileMutation& mutation);
ordered_json to_json(const MutationTurn& turn);
ordered_json to_json(const RollbackResult& result);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::MutationKind> {
  static Result<harness::MutationKind> read(const json& value) {
    return static_cast<harness::MutationKind>(TRY(read_variant(value, harness::kMutationKindNames, "MutationKind")));
  }
};
}  // namespace torvanel::jsonread
