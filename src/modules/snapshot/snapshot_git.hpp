#pragma once
// How the snapshot store runs git: always the local git from the PATH, through the shared
// runner (its hardened environment, 2 MiB capture per stream, the time limit that kills the
// process group), with hooks switched off for every run, since the shadow repositories must
// never run programs the user configured for their own repositories.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::snapshot {

using std::chrono::seconds;

// A fixed target older than this folder (the store once sat under git); log filters use it.
inline constexpr std::string_view kSnapshotLogTarget = "torvanel_lib::modules::git::snapshot";

// The arguments "--git-dir <repository>", then "--work-tree <work_tree>" when given.
std::vector<std::string> shadow_args(const std::filesystem::path& repository,
                                     std::optional<std::string_view> work_tree = std::nullopt);
// The same followed by `args`.
std::vector<std::string> shadow_command(const std::filesystem::path& repository,
                                        std::optional<std::string_view> work_tree,
                                        std::initializer_list<std::string_view> args);

// One git run with `args` in `cwd` (empty: this process's folder). Only a run that could not
// be started is an error ("failed to spawn git: ..."); the output is the caller's to judge.
Result<git::GitOutput> run_snapshot_git(std::vector<std::string> args, std::string_view cwd, seconds limit);

// The same, with `stdin_bytes` on git's standard input (none: /dev/null), and an unsuccessful
// run turned into check_git_output's text under `label`.
Result<git::GitOutput> run_snapshot_git_checked(std::vector<std::string> args, std::string_view cwd, seconds limit,
                                                std::string_view label,
                                                std::optional<std::string> stdin_bytes = std::nullopt);

// Each string's bytes followed by one NUL byte (the last one included): path lists for
// "--pathspec-from-file=- --pathspec-file-nul".
std::string join_nul_terminated(const std::vector<std::string>& items);

// The pieces of a NUL-separated list, empty pieces skipped.
std::vector<std::string_view> split_nul(std::string_view bytes);

}  // namespace torvanel::snapshot
