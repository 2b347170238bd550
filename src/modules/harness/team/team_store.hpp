#pragma once
// The team boards of the process: one lock around the harness data folder and the boards
// loaded so far, each board's file under "<harness>/teams", and the key that names a tree's
// board (its root session). Other processes on the same home share the files: a board is read
// again when its file was replaced since, and a change holds the file's store lock from that
// read to its save (lock_team_file).
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/store_lock.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/team/team_board.hpp"

namespace torvanel::harness {

// Callers take `mutex`, load, read or change, save, and release; file reads and writes
// happen under it, so every board's saves are serialised.
struct TeamStore {
  std::mutex mutex;
  std::optional<std::filesystem::path> harness_dir;  // set once (init_harness_dir)
  std::map<std::string, PersistedTeam, std::less<>> boards;
  std::map<std::string, StoreStamp, std::less<>> stamps;  // each board's file as read or written
};

// The key of the board a session's tree shares: its live agent entry's root, else its child
// record's root, else the session itself. Takes only the registry's lock, and reads nothing
// from disk.
std::string resolve_root_session_id(SubagentRegistry& registry, std::string_view session_id);

// The agent path of a session as the registry knows it; "root" when it knows none.
std::string agent_path_of_session(SubagentRegistry& registry, std::string_view session_id);

// "<harness>/teams/<stem>.json", the stem made by sanitize_session_file_stem, so two keys
// never share a file.
std::filesystem::path team_file_path(const std::filesystem::path& harness_dir, std::string_view key);

// With the store's lock held: makes sure the map holds the key's board as its file holds it
// (read again when the file was replaced since), or new (switched off, numbering from 1). A file that is there but does
// not read is set aside as "<name>.corrupt-<ms>" first, so the next save cannot destroy it. Answers the board.
PersistedTeam& load_team_for_session(TeamStore& store, std::string_view key);

// With the store's lock held, before load_team_for_session of a change: the store lock of the
// key's file, held until the change is saved; none without a harness folder.
Result<std::optional<StoreLock>> lock_team_file(TeamStore& store, std::string_view key);

// With the store's lock and the file's lock held: writes the board to the file of its
// `teamId` (0600, missing folders 0700, replaced in one step). Without a harness folder
// nothing is written. A failure is "could not save the team board: ...": the board is dropped
// from the map (the reference is no longer valid) and read from its file again by the next
// load.
Status persist_team(TeamStore& store, const PersistedTeam& board);

}  // namespace torvanel::harness
