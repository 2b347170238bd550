#include "git_fixture.hpp"

#include <fstream>
#include <sstream>

#include "core/process.hpp"

namespace torvanel::git::testing {

namespace fs = std::filesystem;

GitFixture::GitFixture()
    : no_system_config_("GIT_CONFIG_NOSYSTEM", "1"),
      global_config_("GIT_CONFIG_GLOBAL", (home_.home() / ".gitconfig").string()) {
  std::ofstream(home_.home() / ".gitconfig") << "[user]\n\tname = Test User\n\temail = test@example.com\n"
                                             << "[init]\n\tdefaultBranch = main\n"
                                             << "[advice]\n\tdetachedHead = false\n";
  work_ = fs::canonical(work_dir_.path());
  auto registered = workspace::workspace_registry_register(registry, work_);
  EXPECT_TRUE(registered) << registered.error();
}

fs::path GitFixture::init_repo(const std::string& name) {
  fs::path dir = work_ / name;
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  return dir;
}

namespace {
// Real git in `dir`, never pointed elsewhere by the test process's own environment.
std::optional<ProcessOutput> run_real_git(const fs::path& dir, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git", "-C", dir.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env.remove_git_location();
  spec.timeout = std::chrono::seconds(60);
  auto run = run_process(spec);
  if (!run) {
    ADD_FAILURE() << run.error();
    return std::nullopt;
  }
  return std::move(*run);
}
}  // namespace

int GitFixture::git_exit(const fs::path& dir, const std::vector<std::string>& args) {
  auto run = run_real_git(dir, args);
  return run ? run->exit_code.value_or(-1) : -1;
}

std::string GitFixture::git(const fs::path& dir, const std::vector<std::string>& args) {
  auto run = run_real_git(dir, args);
  if (!run) return {};
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(run->exit_code, 0) << "git " << joined << "\n" << run->err;
  return run->out;
}

void GitFixture::write(const fs::path& dir, const std::string& relative, const std::string& content) {
  fs::path file = dir / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string GitFixture::read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void GitFixture::commit_all(const fs::path& dir, const std::string& message) {
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", message});
}

fs::path write_script(const TempDir& bin, const std::string& name, const std::string& body) {
  fs::path path = bin.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

}  // namespace torvanel::git::testing
