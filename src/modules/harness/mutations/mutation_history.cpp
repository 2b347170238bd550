/*
 * Keeps, per session, the turns in which files were changed, with enough of each file's earlier
 * state to undo a turn. A change must be recorded before the file is touched, because recording
 * reads the content that a rollback later writes back. A rollback takes the turn out of the
 * history under the mutex and then restores the files with the lock released. The mutex guards the
 * map of turns; file reads and writes stay outside it.
 */
#include "modules/harness/mutations/mutation_history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// Three outcomes: content is set when the text was captured, `skipped` is set when a file is there
// but can't be kept, and neither is set when stat finds no file.
struct Capture {
  std::optional<std::string> content;
  bool skipped = false;
};

// The content a rollback would put back, read before the tool touches the file.
Capture capture_previous(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxCapturedBytes) return {std::nullopt, true};
  // The limit is given again because the file may have grown since stat. NUL bytes or invalid
  // UTF-8 mark it as binary; the content is later put into JSON, which needs valid UTF-8.
  auto bytes = read_file_limited(fs::path(std::string(path)), kMaxCapturedBytes);
  if (!bytes || bytes->find('\0') != std::string::npos || !is_valid_utf8(*bytes)) return {std::nullopt, true};
  return {std::move(*bytes), false};
}

// Creates the session's entry when it is missing. The caller must hold history.mutex for as long
// as it uses the returned reference.
std::vector<MutationTurn>& session_turns(MutationHistory& history, std::string_view session_id) {
  auto it = history.turns.find(session_id);
  if (it == history.turns.end()) it = history.turns.emplace(std::string(session_id), std::vector<MutationTurn>{}).first;
  return it->second;
}

// True when the path's place, resolved as far as it exists, lies inside an authorised root: a
// rollback never writes or removes anything outside the workspaces, whatever path was recorded.
bool inside_authorised_root(const std::string& path, workspace::WorkspaceRegistry& registry) {
  auto resolved = resolve_in_workspace_registry(fs::path(path), &registry);
  return resolved && workspace::registry_contains_path(registry, *resolved);
}

bool restore_content(const std::string& path, const std::string& content) {
  std::error_code ec;
  const fs::path target(path);
  // The parent folder may have been removed since the capture. An error here is not tested,
  // because the write below then fails and reports it.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  return write_file_atomic(target, content, {.flush = false}).has_value();
}

// unlink, not remove: a folder now standing where the created file was is left alone.
bool remove_created(const std::string& path) {
  struct stat st {};
  // lstat looks at the path itself, so even a dangling symbolic link counts as present, and unlink
  // removes the link and not its target.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::string new_mutation_turn_id(MutationHistory& history) {
  const auto ms = now_unix_ms();
  // The counter keeps ids apart within one millisecond, as in "turn-1000-4" and "turn-1000-5".
  // record_file_mutation calls this with the mutex held, so it must not lock it.
  return fmt::format("turn-{}-{}", ms, history.next_turn_number.fetch_add(1));
}

std::string begin_mutation_turn(MutationHistory& history, std::string_view session_id) {
  std::string id = new_mutation_turn_id(history);
  const auto started = now_unix_ms();
  std::lock_guard lock(history.mutex);
  auto& turns = session_turns(history, session_id);
  turns.push_back(MutationTurn{id, std::string(session_id), started, {}});
  // Turns are in order of creation, so the front holds the oldest: one turn over the cap drops
  // exactly one.
  if (turns.size() > kMaxMutationTurns)
    turns.erase(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(turns.size() - kMaxMutationTurns));
  return id;
}

void record_file_mutation(MutationHistory& history, std::string_view session_id,
                          const std::optional<std::string>& turn_id, std::string_view path, MutationKind kind) {
  std::string stored = path_to_slash_string(fs::path(std::string(path)));
  // Reads the file before taking the lock, so a slow disk does not hold up other sessions. A
  // created file has no earlier content, and its rollback is a removal.
  Capture capture = kind == MutationKind::Create ? Capture{} : capture_previous(path);
  std::lock_guard lock(history.mutex);
  auto& turns = session_turns(history, session_id);
  // Points into the session's vector, so nothing may be added to that vector after it is set.
  MutationTurn* turn = nullptr;
  if (turn_id) {
    auto it = std::find_if(turns.begin(), turns.end(), [&](const MutationTurn& t) { return t.turn_id == *turn_id; });
    // An unknown turn id is not an error: a turn is opened under that very id, so a later rollback
    // can find it.
    if (it != turns.end()) turn = &*it;
    else turn = &turns.emplace_back(MutationTurn{*turn_id, std::string(session_id), now_unix_ms(), {}});
  } else if (!turns.empty()) {
    turn = &turns.back();
  } else {
    turn = &turns.emplace_back(MutationTurn{new_mutation_turn_id(history), std::string(session_id), now_unix_ms(), {}});
  }
  // The first record of a path in a turn wins, since it holds the state before the turn. A file
  // created and then edited stays a Create, and the rollback deletes it.
  for (const auto& m : turn->mutations)
    if (m.path == stored) return;
  turn->mutations.push_back(
      FileMutation{std::move(stored), kind, std::move(capture.content), capture.skipped, now_unix_ms()});
}

// Each recorded path ends up in exactly one of the lists restored, deleted or skipped. One file's
// failure does not stop the others.
RollbackResult restore_mutation_turn(const MutationTurn& turn, workspace::WorkspaceRegistry& registry) {
  RollbackResult out{turn.turn_id, {}, {}, {}};
  // Newest first, so changes are undone in the reverse of the order they were made.
  for (auto it = turn.mutations.rbegin(); it != turn.mutations.rend(); ++it) {
    const FileMutation& m = *it;
    // The checks run at rollback time and not at recording, because permissions, links and
    // authorised roots may have changed in between.
    if (check_path_writable(m.path) || !inside_authorised_root(m.path, registry) || m.skipped_binary_or_large) {
      out.skipped.push_back(m.path);
    } else if (m.kind != MutationKind::Create) {
      // Without captured content, as when the file did not exist at recording, there is nothing to
      // write and the path is reported as skipped. An empty string is real content and restores an
      // empty file.
      bool ok = m.previous_content && restore_content(m.path, *m.previous_content);
      (ok ? out.restored : out.skipped).push_back(m.path);
    } else {
      (remove_created(m.path) ? out.deleted : out.skipped).push_back(m.path);
    }
  }
  return out;
}

Result<RollbackResult> rollback_last_mutation_turn(MutationHistory& history, std::string_view session_id,
                                                   workspace::WorkspaceRegistry& registry) {
  // The turn is moved out so that the lock can be released before the slow file work.
  MutationTurn turn;
  {
    std::lock_guard lock(history.mutex);
    auto it = history.turns.find(session_id);
    if (it == history.turns.end()) return fail(fmt::format("no mutation history for session {}", session_id));
    if (it->second.empty()) return fail(fmt::format("no turns to roll back for session {}", session_id));
    turn = std::move(it->second.back());
    // Removed before restoring, so a repeated call goes on to the turn before it. The turn is not
    // put back when some of its files are skipped.
    it->second.pop_back();
  }
  return restore_mutation_turn(turn, registry);
}

Result<RollbackResult> rollback_mutation_turn(MutationHistory& history, std::string_view session_id,
                                              std::string_view turn_id, workspace::WorkspaceRegistry& registry) {
  MutationTurn turn;
  {
    std::lock_guard lock(history.mutex);
    auto it = history.turns.find(session_id);
    if (it == history.turns.end()) return fail(fmt::format("no mutation history for session {}", session_id));
    auto& turns = it->second;
    // Unlike rolling back the last turn, this may take one from the middle. The other turns keep
    // their order, and the files return to their state before the chosen turn.
    auto found = std::find_if(turns.begin(), turns.end(), [&](const MutationTurn& t) { return t.turn_id == turn_id; });
    if (found == turns.end()) return fail(fmt::format("turn {} not found in session {}", turn_id, session_id));
    turn = std::move(*found);
    turns.erase(found);
  }
  return restore_mutation_turn(turn, registry);
}

std::vector<MutationTurn> list_mutation_turns(MutationHistory& history, std::string_view session_id) {
  std::lock_guard lock(history.mutex);
  auto it = history.turns.find(session_id);
  // Returns a copy, so the caller can read it without the lock. An unknown session gives an empty
  // list and, unlike session_turns, creates no entry.
  return it == history.turns.end() ? std::vector<MutationTurn>{} : it->second;
}

ordered_json to_json(const FileMutation& m) {
  ordered_json out;
  out["path"] = m.path;
  // The kind's number is the index into the names, so both must keep the same order.
  out["kind"] = kMutationKindNames[static_cast<std::size_t>(m.kind)];
  // The key is left out when nothing was captured, which keeps that case apart from an empty file,
  // sent as "".
  if (m.previous_content) out["previousContent"] = *m.previous_content;
  out["skippedBinaryOrLarge"] = m.skipped_binary_or_large;
  out["timestamp"] = m.timestamp;
  return out;
}

ordered_json to_json(const MutationTurn& turn) {
  ordered_json mutations = ordered_json::array();
  for (const auto& m : turn.mutations) mutations.push_back(to_json(m));
  return ordered_json{{"turnId", turn.turn_id},
                      {"sessionId", turn.session_id},
                      {"startedAt", turn.started_at},
                      {"mutations", std::move(mutations)}};
}

ordered_json to_json(const RollbackResult& r) {
  return ordered_json{{"turnId", r.turn_id}, {"restored", r.restored}, {"deleted", r.deleted}, {"skipped", r.skipped}};
}

}  // namespace torvanel::harness
