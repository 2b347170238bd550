/*
 * Sets up a registered temporary workspace and gives the snapshot tests their helpers. Commands go
 * through the real command table with a shared context, while the git helpers call git directly,
 * so results can be checked independently of the code under test. File helpers take paths relative
 * to the workspace.
 */
#include "snapshot_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/commands.hpp"
#include "support/command_call.hpp"

namespace torvanel::snapshot::testing {

namespace fs = std::filesystem;

// The shared pointer refers to a member of the fixture, so its deleter does nothing; a normal one
// would delete an object that wasn't allocated on its own.
SnapshotFixture::SnapshotFixture()
    : shared_registry_(std::shared_ptr<workspace::WorkspaceRegistry>(&registry, [](auto*) {})) {
  // Resolves links in the temporary path first, so that the registered path and the one passed to
  // commands are the same.
  ws_ = fs::canonical(work_dir_.path()).string();
  auto registered = workspace::workspace_registry_register(registry, ws_);
  EXPECT_TRUE(registered) << registered.error();
  (void)ctx_.states.manage(shared_registry_);
  ctx_.runtime = &Runtime::shared();
}

fs::path SnapshotFixture::repository() const { return workspace_cache_dir(ws_) / ".snapshots"; }

host::Answer SnapshotFixture::call(std::string_view name, json args) {
  return torvanel::testing::call_command_ordered(kSnapshotCommands, name, std::move(args), ctx_);
}

std::string SnapshotFixture::text(std::string_view name, json args) {
  auto answer = call(name, std::move(args));
  return answer ? dump_json(*answer) : answer.error();
}

std::string SnapshotFixture::track() {
  auto answer = call("git_snapshot_track", {{"workspace", ws_}});
  EXPECT_TRUE(answer) << answer.error();
  // Returns an empty string after a failure, so the test goes on; callers that depend on the id
  // must check it.
  return answer && answer->is_string() ? answer->get<std::string>() : std::string();
}

std::string SnapshotFixture::git(const fs::path& dir, const std::vector<std::string>& args) {
  return torvanel::testing::real_git(dir, args);
}

int SnapshotFixture::git_exit(const fs::path& dir, const std::vector<std::string>& args) {
  return torvanel::testing::real_git_exit(dir, args);
}

std::string SnapshotFixture::shadow(const std::vector<std::string>& args) {
  // The git directory option must come before the subcommand, hence the prefix. The workspace
  // serves as the current folder.
  std::vector<std::string> full{"--git-dir", repository().string()};
  full.insert(full.end(), args.begin(), args.end());
  return git(ws_, full);
}

std::vector<std::string> SnapshotFixture::tree_files(const std::string& hash) {
  std::vector<std::string> files;
  // With -z, names end in a zero byte and aren't quoted, so unusual names come through unchanged.
  // For "a\0b\0" the loop takes a at 0, b at 2 and stops at 4.
  const std::string out = shadow({"ls-tree", "-r", "-z", "--name-only", hash});
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\0', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) files.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  std::sort(files.begin(), files.end());
  return files;
}

void SnapshotFixture::write(const std::string& relative, const std::string& content) {
  const fs::path file = ws_path() / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string SnapshotFixture::read(const std::string& relative) const { return read_file(ws_path() / relative); }

bool SnapshotFixture::exists(const std::string& relative) const {
  std::error_code ec;
  // Looks at the entry itself without following it, so a dangling link still exists. Tests rely on
  // this to see whether a link was deleted.
  return fs::symlink_status(ws_path() / relative, ec).type() != fs::file_type::not_found;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Must return void, because the fatal assertions inside leave the function with a plain return.
// They end this helper, not the calling test.
void make_sparse_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Extending the empty file sets its length without writing data, so large sizes are quick.
  // Calling it again on the same path replaces the old content.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

}  // namespace torvanel::snapshot::testing
