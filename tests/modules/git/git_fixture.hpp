#pragma once
// Real repositories for the git tests: a private HOME with its own git configuration (no
// system file, a global file with an identity and "main" as the first branch), a work folder
// authorised in a fresh workspace registry, and small helpers that run the real git.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "host/invocation.hpp"
#include "modules/workspace/registry.hpp"
#include "support/fake_program.hpp"
#include "support/real_git.hpp"
#include "support/temp_home.hpp"

namespace torvanel::git::testing {

using torvanel::testing::GitHome;
using torvanel::testing::ScopedEnv;
using torvanel::testing::TempDir;
using torvanel::testing::TempHome;

class GitFixture : public ::testing::Test {
 protected:
  GitFixture();

  // The canonical work folder (authorised in `registry`).
  const std::filesystem::path& work() const { return work_; }

  // A new repository work()/name with one branch "main" and no commit.
  std::filesystem::path init_repo(const std::string& name);
  // Runs real git in `dir` (outside our runner); fails the test on a non-zero exit.
  std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);
  // The same with `input` on git's standard input.
  std::string git_input(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const std::string& input);
  // The same, answering the exit code instead of failing.
  int git_exit(const std::filesystem::path& dir, const std::vector<std::string>& args);
  // Writes `content` to dir/relative, creating folders.
  void write(const std::filesystem::path& dir, const std::string& relative, const std::string& content);
  std::string read(const std::filesystem::path& file);
  // "git add -A && git commit -m <message>".
  void commit_all(const std::filesystem::path& dir, const std::string& message);

  workspace::WorkspaceRegistry registry;

 private:
  GitHome home_;
  TempDir work_dir_;
  std::filesystem::path work_;
};

// A GitFixture whose `registry` is also a registered state, for calling the git command rows
// as the dispatcher does.
class GitCommandFixture : public GitFixture {
 protected:
  GitCommandFixture();

  // The handler's one answer.
  host::Answer call(std::string_view name, json args);
  // The answer as the page receives it (keys in the record's order), or the error text.
  std::string text(std::string_view name, json args);

 private:
  std::shared_ptr<workspace::WorkspaceRegistry> shared_registry_;
  host::AppContext ctx_;
};

// The real git behind a stand-in on a private PATH folder that logs each run's arguments, so
// a test can count the git processes an operation starts. The options every run carries
// ("-c core.fsmonitor=false") are left out of the log; the availability check's "--version"
// runs and the driver look-ups that precede every reading run are not counted.
class CountingGit {
 public:
  CountingGit();
  std::vector<std::string> runs() const;

 private:
  TempDir bin_;
  std::filesystem::path log_;
  std::filesystem::path real_git_;  // found before the stand-in goes first on PATH
  torvanel::testing::ScopedPathPrefix path_;
};

// A program named `name` in `bin` running the shell `body` (after "#!/bin/sh").
std::filesystem::path write_script(const TempDir& bin, const std::string& name, const std::string& body);

}  // namespace torvanel::git::testing
