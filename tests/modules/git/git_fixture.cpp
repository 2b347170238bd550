/*
 * Implements the fixtures that create repositories under a registered work folder, call git
 * commands against that registry, and record git runs. Setup helpers pass to the real git, while
 * CountingGit puts a logging script first on PATH that hands each run on to the git found earlier.
 */
#include "git_fixture.hpp"

#include <fstream>
#include <sstream>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/commands.hpp"
#include "support/command_call.hpp"

namespace torvanel::git::testing {

namespace fs = std::filesystem;

GitFixture::GitFixture() {
  // Resolves symbolic links, so paths built from work_ have the same form in the registry and in
  // expected error texts.
  work_ = fs::canonical(work_dir_.path());
  auto registered = workspace::workspace_registry_register(registry, work_);
  // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
  EXPECT_TRUE(registered) << registered.error();
}

fs::path GitFixture::init_repo(const std::string& name) {
  fs::path dir = work_ / name;
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  return dir;
}

int GitFixture::git_exit(const fs::path& dir, const std::vector<std::string>& args) {
  return torvanel::testing::real_git_exit(dir, args);
}

std::string GitFixture::git(const fs::path& dir, const std::vector<std::string>& args) {
  return git_input(dir, args, {});
}

std::string GitFixture::git_input(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
  return torvanel::testing::real_git(dir, args, input);
}

void GitFixture::write(const fs::path& dir, const std::string& relative, const std::string& content) {
  fs::path file = dir / relative;
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the full content is on disk
  // before the next git run. Binary mode and std::string keep NUL bytes.
  std::ofstream(file, std::ios::binary) << content;
}

std::string GitFixture::read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void GitFixture::commit_all(const fs::path& dir, const std::string& message) {
  // -A stages deletions as well as new and changed files, which tests rely on after removing
  // files.
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", message});
}

// The pointer does not own the registry, which is a member of the base fixture; the empty deleter
// keeps it from being freed twice.
GitCommandFixture::GitCommandFixture()
    : shared_registry_(std::shared_ptr<workspace::WorkspaceRegistry>(&registry, [](auto*) {})) {
  (void)ctx_.states.manage(shared_registry_);
  ctx_.runtime = &Runtime::shared();
}

host::Answer GitCommandFixture::call(std::string_view name, json args) {
  return torvanel::testing::call_command_ordered(kGitCommands, name, std::move(args), ctx_);
}

std::string GitCommandFixture::text(std::string_view name, json args) {
  auto answer = call(name, std::move(args));
  return answer ? dump_json(*answer) : answer.error();
}

namespace {
fs::path real_git() {
  const char* path = std::getenv("PATH");
  auto found = find_program("git", path ? path : "");
  EXPECT_TRUE(found) << "git is not on PATH";
  // The failed EXPECT above does not stop the function, so a path is still needed.
  return found.value_or("/usr/bin/git");
}
}  // namespace

// Members are initialised in declaration order: bin_ first, as the others use its path, and
// real_git_ before path_ changes PATH.
CountingGit::CountingGit() : log_(bin_.path() / "git-runs.log"), real_git_(real_git()), path_(bin_.path()) {
  // The script strips the common option, so "-c core.fsmonitor=false rev-parse X" is logged as
  // "rev-parse X". Then exec runs real git with the untouched arguments, keeping its output and
  // exit code.
  write_script(bin_, "git",
               "args=\"$*\"; args=\"${args#-c core.fsmonitor=false }\"\n"
               "case \"$args\" in --version|*'config --show-scope -z --get-regexp '*) ;;\n"
               "*) printf '%s\\n' \"$args\" >> '" +
                   log_.string() +
                   "' ;;\nesac\n"
                   "exec '" +
                   real_git_.string() + "' \"$@\"");
  // A cached availability answer may predate the PATH change.
  git_availability_cache().clear();
}

std::vector<std::string> CountingGit::runs() const {
  std::vector<std::string> lines;
  // The first logged run creates the log; until then the stream does not open and the list is
  // empty.
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path write_script(const TempDir& bin, const std::string& name, const std::string& body) {
  fs::path path = bin.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  // Together these bits are mode 0755; without an execute bit the script could not be started
  // through PATH.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return path;
}

}  // namespace torvanel::git::testing
