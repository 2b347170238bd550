#pragma once
// Which programs a repository's own configuration may start through the runs that read it for
// the panel. A folder with a `.git` inside can come from anywhere: its `.git/config` may define
// filter drivers (clean, smudge, process) and textconv drivers that git starts on the first
// status, diff, log, show or blame. Those runs switch off every such command that only the
// repository's configuration gives, and give a driver that the user's own (global or system)
// configuration defines back the user's command, so a large-file filter the user installed
// keeps working.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvanel::git {

// The `git config --get-regexp` pattern of the commands that matter.
inline constexpr std::string_view kDriverCommandKeys = "^(filter\\..+\\.(clean|smudge|process)|diff\\..+\\.textconv)$";

// Configuration entries (key, value) to add, last, to a reading run, from the output of
// `git config --show-scope -z --get-regexp <kDriverCommandKeys>`. A command the repository's
// configuration ("local" or "worktree" scope, or any scope that is not the user's) sets gets the
// user's last value for the same key when there is one; otherwise a filter command becomes
// empty (git then runs none; a filter the user gives no command at all is no longer required)
// and a textconv command becomes `cat` (the file as it is, with no conversion cache).
std::vector<std::pair<std::string, std::string>> repo_driver_overrides(std::string_view listing);

}  // namespace torvanel::git
