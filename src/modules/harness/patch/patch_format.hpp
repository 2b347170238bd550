#pragma once
// The agent's multi-file patch text: "*** Begin Patch" ... "*** End Patch" framing whole-file
// adds, deletes and updates (with an optional rename). Hunks carry no line numbers: "@@" only
// separates them, and the edit engine finds each hunk's old lines in the file. The security
// pre-check parses a patch to judge every path it touches before the call runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::harness {

struct PatchHunk {
  std::vector<std::string> old_lines;  // context and removed lines, in order
  std::vector<std::string> new_lines;  // context and added lines, in order
  bool operator==(const PatchHunk&) const = default;
};

struct PatchOperation {
  enum class Kind { Add, Remove, Update };
  Kind kind = Kind::Add;
  std::string path;                    // trimmed
  std::string content;                 // add: the lines joined by "\n", "\n" after a non-empty result
  std::optional<std::string> move_to;  // update: the new path, trimmed
  std::vector<PatchHunk> hunks;        // update
  bool operator==(const PatchOperation&) const = default;
};

// The operations in patch order (never empty), or the first error:
//   "missing `*** Begin Patch` header", "missing `*** End Patch` footer",
//   "unexpected patch directive: <line quoted>",
//   "invalid line in `*** Add File: <path>`: <line quoted>",
//   "unexpected line in `*** Update File: <path>`: <line quoted>",
//   "`*** Update File: <path>` has no `@@` hunks", "patch contains no file operations".
// Lines are split at "\n" with a "\r" before it dropped; the two markers may be indented, every
// other header starts at column 0. Pure: no file is touched.
Result<std::vector<PatchOperation>> parse_patch(std::string_view patch);

}  // namespace torvanel::harness
