#include "modules/harness/team/team_store.hpp"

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
  if (auto found = store.boards.find(key); found != store.boards.end()) return found->second;
  std::optional<PersistedTeam> read;
  if (store.harness_dir) {
    (void)read_store_file(team_file_path(*store.harness_dir, key), kTeamLogTarget, "[team]",
                          [&](std::string_view text) -> Status {
                            read = TRY(parse_team_file(text));
                            return ok();
                          });
  }
  PersistedTeam board = read ? std::move(*read) : new_team(std::string(key));
  return store.boards.emplace(std::string(key), std::move(board)).first->second;
}

void persist_team(const std::optional<fs::path>& harness_dir, const PersistedTeam& board) {
  if (!harness_dir) return;
  (void)write_file_atomic(team_file_path(*harness_dir, board.team_id), team_file_text(board),
                          {.mode = 0600, .parents = ParentFolders::create_private});
}

}  // namespace torvanel::harness
