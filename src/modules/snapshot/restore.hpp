#pragma once
// Putting a workspace back to a snapshot: one file (a rejected change in the review), or the
// whole workspace (rolling a conversation back). A whole restore also deletes what was
// created since the snapshot, but only files a snapshot would have recorded: ignored, large,
// sensitive and skipped-type files stay. No deletion ever follows a link out of the
// workspace.
#include <string_view>

#include "core/result.hpp"

namespace torvanel::snapshot {

inline constexpr std::string_view kRestoreUnavailable = "Snapshot is no longer available — nothing was restored.";

Status restore_snapshot_file(std::string_view workspace, std::string_view hash, std::string_view file);
Status restore_snapshot(std::string_view workspace, std::string_view hash);

}  // namespace torvanel::snapshot
