/*
 * Converts a task board between its file text, its in-memory form and the views shown to readers,
 * and checks write scopes and blockers. Text passes through parse_team_file into a PersistedTeam,
 * from which build_team_view and filter_task_views work out readiness and overlap warnings afresh,
 * so neither is stored. Nothing here keeps state or changes its arguments:
 * validate_task_dependencies takes the changed task as a separate candidate, so a change can be
 * checked before it is put on the board. write_scopes_overlap compares plain text and therefore
 * relies on scopes that normalize_write_scopes has produced.
 */
#include "modules/harness/team/team_board.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::jsonread {

Result<harness::TeamTaskStatus> Reader<harness::TeamTaskStatus>::read(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  const auto& names = harness::kTeamTaskStatusNames;
  auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return fail(unknown_variant(text, names));
  // The position in the name table is the enumerator's value, so both must keep the same order:
  // "in_progress" sits at index 1 and gives InProgress.
  return static_cast<harness::TeamTaskStatus>(found - names.begin());
}

}  // namespace torvanel::jsonread

namespace torvanel::harness {

namespace {

bool is_live(const TeamTaskSnapshot& task) { return task.status != TeamTaskStatus::Deleted; }

// With a repeated id the earliest task wins. The pointer leads into `tasks` and holds only while
// that vector is unchanged.
const TeamTaskSnapshot* first_with_id(const std::vector<TeamTaskSnapshot>& tasks, std::string_view id) {
  auto found = std::find_if(tasks.begin(), tasks.end(), [&](const TeamTaskSnapshot& t) { return t.id == id; });
  return found == tasks.end() ? nullptr : &*found;
}

// A deleted blocker does not count as completed, so it keeps its dependant from being ready.
bool ready_of(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& task) {
  return task.status == TeamTaskStatus::Pending && blockers_completed(board_tasks, task.blocked_by);
}

// Warnings run one way: a pending task with scope "src" is warned about an in-progress task
// holding "src/ui", but the latter gets no warning back until the former is in progress too. Each
// overlapping task is named once, however many scopes collide.
std::vector<std::string> warnings_of(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& task) {
  std::vector<std::string> out;
  if (task.status != TeamTaskStatus::Pending && task.status != TeamTaskStatus::InProgress) return out;
  if (task.write_scopes.empty()) return out;
  for (const TeamTaskSnapshot& other : board_tasks) {
    if (other.id == task.id || other.status != TeamTaskStatus::InProgress) continue;
    bool overlap = std::ranges::any_of(task.write_scopes, [&](const std::string& a) {
      return std::ranges::any_of(other.write_scopes, [&](const std::string& b) { return write_scopes_overlap(a, b); });
    });
    if (overlap) out.push_back(fmt::format("write scopes overlap with {}", other.id));
  }
  return out;
}

// Whole segments are compared, so "a/../b" matches while "a..b" does not.
bool has_dotdot_segment(std::string_view scope) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = scope.find('/', start);
    std::string_view segment = scope.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

// The values are positional and follow the field order of PersistedTeam.
PersistedTeam new_team(std::string key) { return PersistedTeam{std::move(key), false, 1, {}}; }

std::string team_file_text(const PersistedTeam& board) { return dump_json_pretty(jsonrecord::write(board)); }

ordered_json write_team_view_json(const TeamView& view) { return jsonrecord::write(view); }

json team_state_to_json(const TeamView& view) { return json(jsonrecord::write(view)); }

json team_task_view_to_json(const TeamTaskView& view) { return json(jsonrecord::write(view)); }

Result<PersistedTeam> parse_team_file(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  // The record reader also takes the array form; a board file is only ever objects.
  if (!value.is_object()) return fail(jsonread::invalid_type(value, "struct PersistedTeam"));
  // Only the elements are checked here; a missing or non-array "tasks" is left to the record
  // reader below.
  if (auto tasks = value.find("tasks"); tasks != value.end() && tasks->is_array())
    for (const json& task : *tasks)
      if (!task.is_object()) return fail(jsonread::invalid_type(task, "struct TeamTaskSnapshot"));
  return jsonrecord::read<PersistedTeam>(value);
}

bool blockers_completed(const std::vector<TeamTaskSnapshot>& board_tasks, const std::vector<std::string>& blocker_ids) {
  return std::ranges::all_of(blocker_ids, [&](const std::string& id) {
    const TeamTaskSnapshot* blocker = first_with_id(board_tasks, id);
    return blocker && blocker->status == TeamTaskStatus::Completed;
  });
}

bool write_scopes_overlap(std::string_view a, std::string_view b) {
  // The slash test keeps "src" from covering "srcs/a", while "src/a" is under "src". The size test
  // must come first, since it keeps the index in range.
  auto under = [](std::string_view inner, std::string_view outer) {
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
  };
  return a == "." || b == "." || a == b || under(a, b) || under(b, a);
}

TeamTaskView build_task_view(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& task) {
  TeamTaskView view;
  view.id = task.id;
  view.revision = task.revision;
  view.subject = task.subject;
  view.description = task.description;
  view.status = task.status;
  view.owner = task.owner_name ? task.owner_name : task.owner_id;
  view.owner_id = task.owner_id;
  view.owner_name = task.owner_name;
  view.blocked_by = task.blocked_by;
  view.write_scopes = task.write_scopes;
  view.ready = ready_of(board_tasks, task);
  view.write_scope_warnings = warnings_of(board_tasks, task);
  view.created_at_ms = task.created_at_ms;
  view.updated_at_ms = task.updated_at_ms;
  return view;
}

TeamView build_team_view(const PersistedTeam& board) {
  // An empty filter lets every task through except the deleted ones.
  return TeamView{board.team_id, board.enabled, board.next_task_number, filter_task_views(board, {})};
}

std::vector<TeamTaskView> filter_task_views(const PersistedTeam& board, const TeamTaskFilter& filter) {
  std::vector<TeamTaskView> out;
  for (const TeamTaskSnapshot& task : board.tasks) {
    // Runs before the status filter, so asking for Deleted gives an empty list.
    if (!is_live(task)) continue;
    if (filter.status && task.status != *filter.status) continue;
    if (filter.owner_id && task.owner_id != filter.owner_id) continue;
    // Skips when "has an owner" equals the wish for "unowned": with true, owned tasks drop out;
    // with false, ownerless ones do.
    if (filter.unowned && task.owner_id.has_value() == *filter.unowned) continue;
    // Readiness is known only once the view is built, so this filter comes after the cheaper ones.
    TeamTaskView view = build_task_view(board.tasks, task);
    if (filter.ready && view.ready != *filter.ready) continue;
    out.push_back(std::move(view));
  }
  return out;
}

Result<std::vector<std::string>> normalize_write_scopes(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const std::string& entry : raw) {
    std::string scope(trim_whitespace(entry));
    std::ranges::replace(scope, '\\', '/');
    // Refuses only what is blank after trimming; "./" passes here and becomes "." below.
    if (scope.empty()) return fail("TEAM_INVALID_WRITE_SCOPE: write_scopes cannot contain empty entries");
    if (scope.front() == '/' || (scope.size() > 1 && scope[1] == ':'))
      return fail(fmt::format("TEAM_INVALID_WRITE_SCOPE: '{}' must be relative to the workspace root", entry));
    std::string_view rest = scope;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    std::string normal;
    if (rest.empty() || rest == ".") {
      normal = ".";
    } else if (has_dotdot_segment(rest)) {
      return fail(fmt::format("TEAM_INVALID_WRITE_SCOPE: '{}' cannot contain '..' segments", entry));
    } else {
      normal = rest;
    }
    if (std::ranges::find(out, normal) == out.end()) out.push_back(std::move(normal));
  }
  return out;
}

Status validate_task_dependencies(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& candidate) {
  // The board as it would be: board order, the candidate in its task's place or last.
  std::vector<const TeamTaskSnapshot*> order;
  bool placed = false;
  // Of several stored tasks sharing an id only the first is kept, in line with first_with_id; the
  // candidate replaces all of those with its own id.
  for (const TeamTaskSnapshot& task : board_tasks) {
    if (task.id == candidate.id) {
      if (!placed) order.push_back(&candidate);
      placed = true;
    } else if (first_with_id(board_tasks, task.id) == &task) {
      order.push_back(&task);
    }
  }
  if (!placed) order.push_back(&candidate);
  // Keys and pointers refer into `board_tasks` and `candidate`, which outlive this call.
  std::map<std::string_view, const TeamTaskSnapshot*> by_id;
  for (const TeamTaskSnapshot* task : order) by_id.emplace(task->id, task);
  auto live = [&](std::string_view id) -> const TeamTaskSnapshot* {
    auto found = by_id.find(id);
    return found != by_id.end() && is_live(*found->second) ? found->second : nullptr;
  };

  // Direct faults are reported first, so a self-blocking task gets its own message and the walk
  // below meets only live blockers.
  for (const TeamTaskSnapshot* task : order) {
    if (!is_live(*task)) continue;
    std::set<std::string_view> seen;
    for (const std::string& blocker : task->blocked_by) {
      if (blocker == task->id)
        return fail(fmt::format("TEAM_TASK_DEPENDENCY_CYCLE: task '{}' cannot block itself", task->id));
      if (!seen.insert(blocker).second)
        return fail(fmt::format("TEAM_TASK_DEPENDENCY_DUPLICATE: task '{}' repeats blocker '{}'", task->id, blocker));
      if (!live(blocker))
        return fail(fmt::format("TEAM_TASK_DEPENDENCY_MISSING: blocker '{}' for '{}' is missing or deleted", blocker,
                                task->id));
    }
  }

  std::set<std::string_view> on_path;
  std::set<std::string_view> finished;
  // Depth-first walk along the blockers. `on_path` holds the tasks being expanded, `finished`
  // those proven free of cycles. If task-1 waits for task-2 and task-2 for task-1, the walk from
  // task-1 meets it again while still on the path and names 'task-1'.
  std::function<Status(std::string_view)> visit = [&](std::string_view id) -> Status {
    if (on_path.contains(id))
      return fail(fmt::format("TEAM_TASK_DEPENDENCY_CYCLE: task dependency cycle includes '{}'", id));
    const TeamTaskSnapshot* task = live(id);
    // Blockers shared by several tasks are expanded once; deleted tasks end the walk without an
    // error.
    if (finished.contains(id) || !task) return {};
    on_path.insert(task->id);
    for (const std::string& blocker : task->blocked_by) TRY_STATUS(visit(blocker));
    // Without this, a second task waiting for the same blocker would be taken for a cycle, because
    // the path test runs before the `finished` test.
    on_path.erase(task->id);
    finished.insert(task->id);
    return {};
  };
  // Starting from every task covers groups that are not connected to each other.
  for (const TeamTaskSnapshot* task : order) TRY_STATUS(visit(task->id));
  return {};
}

}  // namespace torvanel::harness
