#include "modules/harness/team/team_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "modules/harness/jobs/store_file.hpp"
#include "modules/harness/journal/file_stem.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTeamLogTarget = "torvanel_lib::modules::harness::team";

}  // namespace

std::string resolve_root_session_id(SubagentRegistry& registry, std::string_view session_id) {
  std::lock_guard lock(registry.mutex);
  const auto place = session_place(registry, session_id);
  return place ? place->root_session_id : std::string(session_id);
}

std::string agent_path_of_session(SubagentRegistry& registry, std::string_view session_id) {
  std::lock_guard lock(registry.mutex);
  const auto place = session_place(registry, session_id);
  return place ? place->agent_path : std::string("root");
}

fs::path team_file_path(const fs::path& harness_dir, std::string_view key) {
  return harness_dir / "teams" / (sanitize_session_file_stem(key) + ".json");
}

PersistedTeam& load_team_for_session(TeamStore& store, std::string_view key) {
  auto found = store.boards.find(key);
  if (!store.harness_dir) {
    if (found != store.boards.end()) return found->second;
    return store.boards.emplace(std::string(key), new_team(std::string(key))).first->second;
  }
  const fs::path path = team_file_path(*store.harness_dir, key);
  StoreStamp& stamp = store.stamps[std::string(key)];
  if (found != store.boards.end()) {
    if (stamp.taken() && !stamp.changed(path)) return found->second;
    // A board made while the folder was not known yet stays, unless a file is there now.
    std::error_code ec;
    if (!stamp.taken() && !fs::exists(path, ec)) {
      stamp.take(path);
      return found->second;
    }
  }
  // The stamp is taken before the read, so a file replaced meanwhile is read again next time.
  stamp.take(path);
  std::optional<PersistedTeam> read;
  (void)read_store_file(path, kTeamLogTarget, "[team]", [&](std::string_view text) -> Status {
    read = TRY(parse_team_file(text));
    return ok();
  });
  PersistedTeam board = read ? std::move(*read) : new_team(std::string(key));
  return store.boards.insert_or_assign(std::string(key), std::move(board)).first->second;
}

Result<std::optional<StoreLock>> lock_team_file(TeamStore& store, std::string_view key) {
  if (!store.harness_dir) return std::optional<StoreLock>();
  auto locked = StoreLock::acquire(team_file_path(*store.harness_dir, key));
  if (!locked) return fail(fmt::format("could not save the team board: {}", locked.error()));
  return std::optional<StoreLock>(std::move(*locked));
}

Status persist_team(TeamStore& store, const PersistedTeam& board) {
  if (!store.harness_dir) return ok();
  const fs::path path = team_file_path(*store.harness_dir, board.team_id);
  auto written =
      write_file_atomic(path, team_file_text(board), {.mode = 0600, .parents = ParentFolders::CreatePrivate});
  // The key the board is held under (its teamId, unless its file named another).
  auto held =
      std::find_if(store.boards.begin(), store.boards.end(), [&](const auto& e) { return &e.second == &board; });
  const std::string key = held != store.boards.end() ? held->first : board.team_id;
  if (!written) {
    // Not kept: the next load reads the board from its file again.
    std::string message = fmt::format("could not save the team board: {}", written.error());
    if (held != store.boards.end()) store.boards.erase(held);
    if (auto stamp = store.stamps.find(key); stamp != store.stamps.end()) store.stamps.erase(stamp);
    return fail(std::move(message));
  }
  if (key == board.team_id) store.stamps[key].take(path);
  else store.stamps[key].clear();  // saved elsewhere: its own file is read again
  return ok();
}

}  // namespace torvanel::harness
