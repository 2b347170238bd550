#pragma once
// The stores of agent context, shared through HarnessState: the repository-index cache and the
// prompt assembly's caches (the long-term memory is memory/memory_store.hpp). Each starts
// empty, with a lock of its own; their owner adds the contents and operations.
#include <filesystem>
#include <mutex>
#include <optional>

namespace torvanel::harness {

// Workspace root -> its cached repository symbol index.
struct RepoIndexCache {
  std::mutex mutex;
};

// Workspace root -> cached workspace snapshot, and workspace root -> cached prompt matches;
// one lock per map.
struct ContextCache {
  std::mutex snapshots_mutex;
  std::mutex prompt_matches_mutex;
};

}  // namespace torvanel::harness
