#pragma once
// The stores of agent context and memory, shared through HarnessState: the repository-index
// cache, the prompt assembly's caches and the long-term memory. Each starts empty, with a lock
// of its own; their owner adds the contents and operations.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/harness/memory/memory_store.hpp"          // MemoryStore, whose operations live beside it
#include "modules/harness/repo_index/repo_index.hpp"  // RepoIndexCache, the same

namespace torvanel::harness {

// Workspace root -> cached workspace snapshot, and workspace root -> cached prompt matches;
// one lock per map.
struct ContextCache {
  std::mutex snapshots_mutex;
  std::mutex prompt_matches_mutex;
};

}  // namespace torvanel::harness
