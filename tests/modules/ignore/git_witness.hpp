#pragma once
// The real git as the reference for ignore decisions: small helpers to build repositories
// and ask `git check-ignore` about paths.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace torvanel::testing {

inline ProgramRun git(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"/usr/bin/git", "-C", dir.string()});
  return run_program(args, input);
}

inline void git_ok(const std::filesystem::path& dir, std::vector<std::string> args) {
  const auto run = git(dir, args);
  ASSERT_EQ(run.exit_code, 0) << "git " << args.front() << ": " << run.err;
}

inline void git_init(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
}

// A repository with one commit, so that `git worktree add` has something to check out.
inline void git_init_with_commit(const std::filesystem::path& dir) {
  git_init(dir);
  git_ok(dir, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "init"});
}

// The paths (relative to `repo`, any bytes but NUL) that git's ignore rules exclude. --no-index: tracked files
// are judged by the rules alone, as a directory listing judges them.
inline std::set<std::string> git_ignored(const std::filesystem::path& repo, const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) input += p + '\0';
  const auto run = git(repo, {"check-ignore", "--no-index", "--stdin", "-z"}, input);
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
  std::set<std::string> out;
  std::istringstream entries(run.out);
  for (std::string entry; std::getline(entries, entry, '\0');)
    if (!entry.empty()) out.insert(entry);
  return out;
}

}  // namespace torvanel::testing
