#pragma once
// The registry of agent sessions (root sessions and their subagents, with their inboxes),
// shared through HarnessState: one lock around the harness data folder (set once,
// init_harness_dir) and the registry. Its owner adds the entries and operations.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace torvanel::harness {

// Where one agent session sits in its tree: the root session of the tree and the agent's
// path from the root ("reviewer/checker").
struct SessionPlace {
  std::string root_session_id;
  std::string agent_path;
};

struct SubagentRegistry {
  std::mutex mutex;
  std::optional<std::filesystem::path> harness_dir;
  // Every session the registry knows in memory, by id: from its live agent entry, else from
  // its child record. The team board's key and owner names are read from here.
  std::map<std::string, SessionPlace, std::less<>> session_places;
};

}  // namespace torvanel::harness
