#pragma once
// A workspace for the snapshot tests: a private HOME (so the snapshot cache lives in a
// temporary folder) with its own git configuration, a work folder authorised in a fresh
// registry, the command rows called as the dispatcher calls them, and real git.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "host/invocation.hpp"
#include "modules/workspace/registry.hpp"
#include "support/real_git.hpp"
#include "support/temp_home.hpp"

namespace torvanel::snapshot::testing {

using torvanel::testing::GitHome;
using torvanel::testing::ScopedEnv;
using torvanel::testing::TempDir;
using torvanel::testing::TempHome;

class SnapshotFixture : public ::testing::Test {
 protected:
  SnapshotFixture();

  // The canonical workspace folder, as the page passes it.
  const std::string& ws() const { return ws_; }
  std::filesystem::path ws_path() const { return ws_; }
  const TempHome& home() const { return home_.home(); }
  // The workspace's shadow repository (not created by asking).
  std::filesystem::path repository() const;

  // A command's one answer, and the same as text (the JSON, or the error).
  host::Answer call(std::string_view name, json args);
  std::string text(std::string_view name, json args);
  // git_snapshot_track of the workspace; fails the test on an error.
  std::string track();

  // Real git (outside our runner) in `dir`; a non-zero exit fails the test.
  std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);
  int git_exit(const std::filesystem::path& dir, const std::vector<std::string>& args);
  // git --git-dir <repository> <args> in the workspace.
  std::string shadow(const std::vector<std::string>& args);
  // The sorted paths of a snapshot's tree.
  std::vector<std::string> tree_files(const std::string& hash);

  void write(const std::string& relative, const std::string& content);
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

  workspace::WorkspaceRegistry registry;

 private:
  GitHome home_;
  TempDir work_dir_;
  std::string ws_;
  std::shared_ptr<workspace::WorkspaceRegistry> shared_registry_;
  host::AppContext ctx_;
};

// Reads a whole file.
std::string read_file(const std::filesystem::path& path);
// Creates a sparse file of `size` bytes (no blocks written).
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

}  // namespace torvanel::snapshot::testing
