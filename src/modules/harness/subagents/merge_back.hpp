#pragma once
// Carrying a writing child's lane back into its parent's checkout, and throwing a lane away.
//
// The merge-back never merges or commits: everything the child changed in its lane (its own
// commits and its uncommitted edits, binary files included) becomes one patch against the
// lane's base commit, and that patch is applied to the parent's working tree as uncommitted
// edits, on whatever branch the parent has. A patch that does not apply leaves the checkout
// exactly as it was; it is saved under ".torvanel/conflicts/<lane>.patch" of the repository
// and the lane is kept, so the child's work is never lost silently. Every git run goes through
// the lanes' git path (scrubbed environment, hooks off, a time limit). The caller holds the
// workspace's write lane and the lane lock around a merge-back and the removal after it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/harness/lanes/lanes.hpp"

namespace torvanel::harness {

// git in `folder` with `input` on its standard input. Success: git's standard output, failure:
// its standard error (both decoded lossily and trimmed), or "git is unavailable: ...".
Result<std::string> run_git_with_input(const std::filesystem::path& folder, std::vector<std::string> args,
                                       std::string input);

// True for a name made only of ASCII letters, digits and "-" (the "sub-…" ids): the only
// names a merge-back writes a patch file for.
bool is_safe_lane_name(std::string_view lane);

// One file's part of a patch, as the conflict report checks it on its own.
struct PatchSection {
  std::string path;  // from its "diff --git " line: the piece after the first " b/"
  std::string text;  // its lines, each followed by a line feed
};
std::vector<PatchSection> split_patch_sections(std::string_view patch);

// Success: the number of line feeds of the applied patch (0 when the lane changed nothing,
// and then no git runs after the diff). Failure: git's text, "Lane <name> could not be
// applied: ...", or the conflict report naming the files that disagree, the patch file and
// the kept lane.
Result<std::uint64_t> merge_lane_back(const LaneWorktree& lane);

// "git worktree remove --force" of the lane, uncommitted changes and all; a failure is ignored.
void remove_lane_worktree(LaneWorktree lane);

}  // namespace torvanel::harness
