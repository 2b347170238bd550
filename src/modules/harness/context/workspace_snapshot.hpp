#pragma once
// A quick picture of a workspace for the agent: where it is, its top two levels, the
// headlines of its manifests, a README excerpt, its likely entry points and, once a fresh
// repository index is at hand, the repository map (kept 30 s per root in the ContextCache);
// and the files that mention the telling words of the user's prompt (never cached).
#include <memory>
#include <string>
#include <string_view>

#include "modules/harness/context/context_stores.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kSnapshotTreeEntries = 120;

// Empty when the root is not an existing folder (and then nothing is cached); never fails.
// With no fresh index for the root, one background build of it is started on the blocking
// pool (at most one per root at a time) and the snapshot does not wait for it.
std::string build_workspace_snapshot_text(ContextCache& caches, const std::shared_ptr<RepoIndexCache>& index_cache,
                                          std::string_view workspace_root);

// "" when there is nothing to show; never fails.
std::string build_prompt_matches_section(std::string_view workspace_root, std::string_view prompt);

}  // namespace torvanel::harness
