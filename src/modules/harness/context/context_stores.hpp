#pragma once
// The stores of agent context and memory, shared through HarnessState: the repository-index
// cache, the prompt assembly's caches and the long-term memory. Each starts empty, with a lock
// of its own; their owner adds the contents and operations.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/harness/memory/memory_store.hpp"    // MemoryStore, whose operations live beside it
#include "modules/harness/repo_index/repo_index.hpp"  // RepoIndexCache, the same

namespace torvanel::harness {

// One project instruction file as loaded for a workspace root.
struct InstructionFile {
  std::string path;     // the file's full path text
  std::string content;  // trimmed, cut to the budget left when it was read
  std::string source;   // "workspace", "ancestor" or "rules"
};

struct CachedInstructions {
  std::uint64_t loaded_at_ms = 0;
  std::vector<InstructionFile> files;
};

struct CachedSnapshot {
  std::uint64_t taken_at_ms = 0;
  std::string text;
};

// The roots whose repository index a snapshot is building in the background, so that a root
// has at most one such build in flight. Shared with the build task, which may outlive a turn.
struct SnapshotIndexBuilds {
  std::mutex mutex;
  std::set<std::string> in_flight;
};

// Normalised workspace root -> loaded instructions, and normalised root -> workspace snapshot,
// each kept 30 s. One lock per map; no operation holds both.
struct ContextCache {
  std::mutex instructions_mutex;
  std::map<std::string, CachedInstructions> instructions;
  std::mutex snapshots_mutex;
  std::map<std::string, CachedSnapshot> snapshots;
  std::shared_ptr<SnapshotIndexBuilds> index_builds = std::make_shared<SnapshotIndexBuilds>();
};

}  // namespace torvanel::harness
