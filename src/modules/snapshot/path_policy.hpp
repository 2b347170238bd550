#pragma once
// The read and write path policy: pure text tests that keep secret-looking files, protected
// folders and system folders away from the agent, from snapshots and from checkpoints. They
// never touch the file system. A refusal is one sentence beginning "Refused: ", handed on
// unchanged.
//
// This stand-in serves the snapshot and checkpoint stores until the agent's oversight module
// owns the policy; its rules and texts are the ones that module uses.
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::snapshot {

// The policy text of a path: separators as "/", a "//?/" prefix and a drive letter dropped,
// each component cut at its first ":" and stripped of trailing blanks and dots, empty
// components dropped, ASCII lower case, no trailing "/".
std::string normalize_policy_path(std::string_view path);

// Nothing when the path may be read; else "Refused: path contains control bytes.",
// "Refused: \"<name>\" matches a sensitive-file pattern." or "Refused: path is inside a
// protected directory (<dir>).".
std::optional<std::string> check_path_readable(std::string_view path);

// The read rule, then "Refused: writes under \"<prefix>\" are not allowed." for system
// folders.
std::optional<std::string> check_path_writable(std::string_view path);

}  // namespace torvanel::snapshot
