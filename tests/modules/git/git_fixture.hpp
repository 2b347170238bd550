#pragma once
// Real repositories for the git tests: a private HOME with its own git configuration (no
// system file, a global file with an identity and "main" as the first branch), a work folder
// authorised in a fresh workspace registry, and small helpers that run the real git.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::git::testing {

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
  // The same, answering the exit code instead of failing.
  int git_exit(const std::filesystem::path& dir, const std::vector<std::string>& args);
  // Writes `content` to dir/relative, creating folders.
  void write(const std::filesystem::path& dir, const std::string& relative, const std::string& content);
  std::string read(const std::filesystem::path& file);
  // "git add -A && git commit -m <message>".
  void commit_all(const std::filesystem::path& dir, const std::string& message);

  workspace::WorkspaceRegistry registry;

 private:
  TempHome home_;
  ScopedEnv no_system_config_;
  ScopedEnv global_config_;
  TempDir work_dir_;
  std::filesystem::path work_;
};

// A program named `name` in `bin` running the shell `body` (after "#!/bin/sh").
std::filesystem::path write_script(const TempDir& bin, const std::string& name, const std::string& body);

}  // namespace torvanel::git::testing
