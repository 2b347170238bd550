/*
 * Turns tool requests into changes of a tree's task board and answers with views built from the
 * result. A change takes the store's mutex, then the file lock, then loads the board, so that what
 * it alters is what the file holds. An update works on a copy of the task: handle_team_task_update
 * checks existence and revision, apply_action checks status, blockers and rights, and the copy
 * replaces the stored task once all have passed. Reads need the mutex but no file lock, since they
 * save nothing.
 */
#include "modules/harness/team/team_tasks.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/jobs/store_file.hpp"

namespace torvanel::harness {

namespace {

constexpr std::uint64_t kMaxListLimit = 100;

// Deleted tasks are found too, since deletion leaves the entry in the list. The pointer leads into
// board.tasks, so it must not be used after that vector grows or after a failed save drops the
// board.
TeamTaskSnapshot* find_task(PersistedTeam& board, std::string_view id) {
  auto found = std::ranges::find_if(board.tasks, [&](const TeamTaskSnapshot& t) { return t.id == id; });
  return found == board.tasks.end() ? nullptr : &*found;
}

// Takes the board by reference, so callers build the answer while they still hold the store's
// mutex, and after the save has succeeded.
TeamChange change_of(const PersistedTeam& board, const TeamTaskSnapshot& task) {
  return TeamChange{build_task_view(board.tasks, task), build_team_view(board)};
}

// Text made up of whitespace alone counts as empty and is refused; otherwise the trimmed form is
// what gets stored.
Result<std::string> trimmed_text(std::string_view text, std::string_view field) {
  std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return fail(fmt::format("TEAM_INVALID_ARGS: {} cannot be empty", field));
  return std::string(trimmed);
}

// The id and the name go together, so a task without an owner has no leftover name to show.
void clear_owner(TeamTaskSnapshot& task) {
  task.owner_id.reset();
  task.owner_name.reset();
}

Status invalid_state(std::string text) { return fail("TEAM_TASK_INVALID_STATE: " + text); }
Status unauthorized(std::string_view text) { return fail(fmt::format("TEAM_TASK_UNAUTHORIZED: {}", text)); }

// Applies the action to `task` (a copy of the stored one) after its checks, in the order the
// rules give; the first failing check answers.
Status apply_action(const PersistedTeam& board, TeamTaskSnapshot& task, const TeamCaller& caller,
                    const TeamTaskUpdate& update) {
  // An empty owner_id compares unequal to every session id, so on an unowned task the root alone
  // passes root_or_owner.
  const bool owner = task.owner_id == caller.session_id;
  const bool root_or_owner = caller.is_root || owner;
  switch (update.action) {
    case TeamTaskAction::Claim:
      if (task.status != TeamTaskStatus::Pending)
        return invalid_state(fmt::format("cannot claim task '{}' in status {}", task.id, display_word(task.status)));
      if (!blockers_completed(board.tasks, task.blocked_by))
        return fail(fmt::format("TEAM_TASK_BLOCKED: task '{}' still has incomplete blockers", task.id));
      // A pending task can have an owner, because Reassign sets one without starting the task.
      // Such a task is reserved: its owner may claim it, while anyone else, the root included, is
      // refused here.
      if (task.owner_id && !owner)
        return fail(fmt::format("TEAM_TASK_OWNED: task '{}' is already owned by '{}'", task.id,
                                task.owner_name.value_or(*task.owner_id)));
      task.status = TeamTaskStatus::InProgress;
      task.owner_id = caller.session_id;
      task.owner_name = caller.agent_path;
      return ok();
    case TeamTaskAction::Release:
      if (task.status != TeamTaskStatus::InProgress)
        return invalid_state(fmt::format("cannot release task '{}' in status {}", task.id, display_word(task.status)));
      if (!root_or_owner) return unauthorized("only owner or root can release");
      task.status = TeamTaskStatus::Pending;
      clear_owner(task);
      return ok();
    case TeamTaskAction::Edit: {
      if (!root_or_owner) return unauthorized("only owner or root can edit");
      // Both texts are checked before either is assigned. A field the update leaves out keeps its
      // stored value.
      std::optional<std::string> subject, description;
      if (update.subject) subject = TRY(trimmed_text(*update.subject, "subject"));
      if (update.description) description = TRY(trimmed_text(*update.description, "description"));
      if (update.write_scopes) task.write_scopes = TRY(normalize_write_scopes(*update.write_scopes));
      if (subject) task.subject = std::move(*subject);
      if (description) task.description = std::move(*description);
      return ok();
    }
    case TeamTaskAction::SetDependencies:
      if (!caller.is_root) return unauthorized("only root can set dependencies");
      // A missing list means no blockers, so leaving blocked_by out clears the dependencies
      // instead of keeping them.
      task.blocked_by = update.blocked_by.value_or(std::vector<std::string>{});
      return validate_task_dependencies(board.tasks, task);
    case TeamTaskAction::Complete:
      if (task.status == TeamTaskStatus::Completed)
        return invalid_state(fmt::format("'{}' already completed", task.id));
      // Blockers are checked here as well as at the claim, because SetDependencies may add some
      // while the task is in progress.
      if (!blockers_completed(board.tasks, task.blocked_by))
        return fail(fmt::format("TEAM_TASK_BLOCKED: task '{}' cannot complete while blockers are incomplete", task.id));
      if (!root_or_owner) return unauthorized("only owner or root can complete");
      // The owner stays on the completed task as a record of who held it; Reopen is what clears
      // it.
      task.status = TeamTaskStatus::Completed;
      return ok();
    case TeamTaskAction::Reopen:
      if (task.status != TeamTaskStatus::Completed) return invalid_state("only completed tasks can be reopened");
      if (!caller.is_root) return unauthorized("only root can reopen completed tasks");
      task.status = TeamTaskStatus::Pending;
      clear_owner(task);
      return ok();
    case TeamTaskAction::Reassign:
      if (!caller.is_root) return unauthorized("only root can reassign tasks");
      if (task.status == TeamTaskStatus::Completed) return invalid_state("cannot reassign completed task");
      // Naming an owner leaves the status alone: an in-progress task passes straight to the new
      // owner, a pending one waits for that owner's claim. With no owner named, an in-progress
      // task falls back to pending, since nobody is left working on it.
      if (update.owner_id) {
        task.owner_id = update.owner_id;
        task.owner_name = update.owner_name;
      } else {
        clear_owner(task);
        if (task.status == TeamTaskStatus::InProgress) task.status = TeamTaskStatus::Pending;
      }
      return ok();
    case TeamTaskAction::Delete:
      if (!caller.is_root) return unauthorized("only root can delete tasks");
      // The entry stays in the list with its status changed, so a get by id still answers, while
      // later updates are refused before they reach this switch.
      task.status = TeamTaskStatus::Deleted;
      clear_owner(task);
      return validate_task_dependencies(board.tasks, task);
  }
  // Every enumerator returns above, so this is reached just for a value outside the enum.
  return fail("Unknown team_task_update action");
}

}  // namespace

std::optional<TeamTaskAction> parse_team_task_action(std::string_view text) {
  auto found = std::ranges::find(kTeamTaskActionNames, text);
  if (found == kTeamTaskActionNames.end()) return std::nullopt;
  // The position in the name table becomes the enum value, so both lists must keep the same order:
  // "edit" is at index 2 and Edit is 2. A new action has to be added at the same place in both.
  return static_cast<TeamTaskAction>(found - kTeamTaskActionNames.begin());
}

std::optional<TeamTaskStatus> parse_team_task_status(std::string_view text) {
  // Deleted is left out on purpose of this list, so "deleted" gives no status, like an unknown
  // word.
  for (TeamTaskStatus s : {TeamTaskStatus::Pending, TeamTaskStatus::InProgress, TeamTaskStatus::Completed})
    if (wire_name(s) == text) return s;
  return std::nullopt;
}

Result<TeamView> set_team_enabled(TeamStore& store, std::string_view key, bool enabled) {
  std::lock_guard lock(store.mutex);
  // Declared after the mutex guard, so it is destroyed first: the file lock is given up while the
  // mutex is still held.
  auto file_lock = TRY(lock_team_file(store, key));
  PersistedTeam& board = load_team_for_session(store, key);
  board.enabled = enabled;
  // A failed save drops the board from the map and leaves the reference dangling, so the error has
  // to return before the view is built.
  TRY_STATUS(persist_team(store, board));
  return build_team_view(board);
}

TeamView get_team_view(TeamStore& store, std::string_view key) {
  std::lock_guard lock(store.mutex);
  return build_team_view(load_team_for_session(store, key));
}

Result<TeamChange> handle_team_task_create(TeamStore& store, std::string_view key, std::string_view subject,
                                           std::string_view description, std::vector<std::string> blocked_by,
                                           const std::vector<std::string>& write_scopes) {
  // The text and scope checks need no board, so they run before any lock is taken.
  std::string kept_subject = TRY(trimmed_text(subject, "subject"));
  std::string kept_description = TRY(trimmed_text(description, "description"));
  std::vector<std::string> scopes = TRY(normalize_write_scopes(write_scopes));

  std::lock_guard lock(store.mutex);
  auto file_lock = TRY(lock_team_file(store, key));
  PersistedTeam& board = load_team_for_session(store, key);
  // Creating switches the board on, also when the dependencies then refuse the task.
  board.enabled = true;
  const std::uint64_t now = now_ms_unsigned();
  // With next_task_number at 3 the id is "task-3". The counter moves on after the dependencies are
  // accepted, so a refused task uses up no number.
  TeamTaskSnapshot task{.id = fmt::format("task-{}", board.next_task_number),
                        .revision = 1,
                        .subject = std::move(kept_subject),
                        .description = std::move(kept_description),
                        .status = TeamTaskStatus::Pending,
                        .owner_id = std::nullopt,
                        .owner_name = std::nullopt,
                        .blocked_by = std::move(blocked_by),
                        .write_scopes = std::move(scopes),
                        .created_at_ms = now,
                        .updated_at_ms = now};
  TRY_STATUS(validate_task_dependencies(board.tasks, task));
  board.next_task_number = saturating_add(board.next_task_number, 1);
  board.tasks.push_back(std::move(task));
  TRY_STATUS(persist_team(store, board));
  return change_of(board, board.tasks.back());
}

Result<TeamTaskView> handle_team_task_get(TeamStore& store, std::string_view key, std::string_view task_id) {
  std::lock_guard lock(store.mutex);
  PersistedTeam& board = load_team_for_session(store, key);
  const TeamTaskSnapshot* task = find_task(board, task_id);
  if (!task) return fail(fmt::format("TEAM_TASK_NOT_FOUND: '{}'", task_id));
  return build_task_view(board.tasks, *task);
}

Result<TeamChange> handle_team_task_update(TeamStore& store, std::string_view key, const TeamCaller& caller,
                                           const TeamTaskUpdate& update) {
  std::lock_guard lock(store.mutex);
  auto file_lock = TRY(lock_team_file(store, key));
  PersistedTeam& board = load_team_for_session(store, key);
  TeamTaskSnapshot* stored = find_task(board, update.task_id);
  if (!stored) return fail(fmt::format("TEAM_TASK_NOT_FOUND: '{}'", update.task_id));
  if (stored->status == TeamTaskStatus::Deleted)
    return fail(fmt::format("TEAM_TASK_DELETED: '{}' is deleted", stored->id));
  // Compare-and-set: a caller that read revision 3 is refused once another update has made it 4,
  // so it cannot overwrite a change it has not seen.
  if (stored->revision != update.expected_revision)
    return fail(
        fmt::format("TEAM_TASK_STALE_REVISION: expected revision {}, current revision is {}; call team_task_get first",
                    update.expected_revision, stored->revision));
  // Every check and edit below works on this copy, so a refusal halfway through an action leaves
  // the stored task and its revision as they were.
  TeamTaskSnapshot task = *stored;
  task.revision = saturating_add(task.revision, 1);
  task.updated_at_ms = now_ms_unsigned();
  TRY_STATUS(apply_action(board, task, caller, update));
  *stored = std::move(task);
  TRY_STATUS(persist_team(store, board));
  return change_of(board, *stored);
}

TeamTaskPage handle_team_task_list(TeamStore& store, std::string_view key, const TeamListRequest& request) {
  // The lower bound of 1 keeps paging moving: with a limit of 0, next_cursor would equal the
  // cursor and has_more could stay true for good.
  const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit, 1, kMaxListLimit);
  std::vector<TeamTaskView> kept;
  {
    std::lock_guard lock(store.mutex);
    // The filter runs under the mutex because the loaded board is a reference into the store; the
    // paging below needs just the resulting list.
    kept = filter_task_views(load_team_for_session(store, key), request.filter);
  }
  const std::uint64_t count = kept.size();
  // The cursor is a position in the filtered list, so follow-up pages need the same filter. With
  // 120 tasks kept, cursor 100 and limit 50, start is 100, end is 120 and has_more is false as 150
  // is not below 120. A cursor past the end gives an empty page.
  const std::uint64_t start = std::min(request.cursor, count);
  const std::uint64_t end = std::min(saturating_add(start, limit), count);
  TeamTaskPage page;
  page.tasks.assign(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(end)));
  page.has_more = saturating_add(start, limit) < count;
  page.next_cursor = end;
  return page;
}

}  // namespace torvanel::harness
