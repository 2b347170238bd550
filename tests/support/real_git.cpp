/*
 * Starts git through run_process, and sets up a home folder with a fixed git configuration.
 * real_git and real_git_exit both go through run_real_git but treat a non-zero exit differently:
 * the first fails the test, the second just returns the code.
 */
#include "support/real_git.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace torvanel::testing {

namespace fs = std::filesystem;

std::optional<ProcessOutput> run_real_git(const fs::path& dir, const std::vector<std::string>& args,
                                          std::optional<std::string> input) {
  ProcessSpec spec;
  spec.stdin_bytes = std::move(input);
  spec.argv = {"git", "-C", dir.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // GIT_DIR in the environment would otherwise win over -C and point git at another repository.
  spec.env.remove_git_location();
  spec.timeout = std::chrono::seconds(60);
  auto run = run_process(spec);
  if (!run) {
    ADD_FAILURE() << run.error();
    return std::nullopt;
  }
  return std::move(*run);
}

std::string real_git(const fs::path& dir, const std::vector<std::string>& args, std::optional<std::string> input) {
  auto run = run_real_git(dir, args, std::move(input));
  // run_real_git has already failed the test here.
  if (!run) return {};
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  EXPECT_EQ(run->exit_code, 0) << "git " << joined << "\n" << run->err;
  return run->out;
}

int real_git_exit(const fs::path& dir, const std::vector<std::string>& args) {
  auto run = run_real_git(dir, args);
  return run ? run->exit_code.value_or(-1) : -1;
}

GitHome::GitHome()
    : no_system_config_("GIT_CONFIG_NOSYSTEM", "1"),
      global_config_("GIT_CONFIG_GLOBAL", (home_.home() / ".gitconfig").string()) {
  // The home_ member has created the folder by now, so the file can be written into it.
  std::ofstream(home_.home() / ".gitconfig") << "[user]\n\tname = Test User\n\temail = test@example.com\n"
                                             << "[init]\n\tdefaultBranch = main\n"
                                             << "[advice]\n\tdetachedHead = false\n";
}

}  // namespace torvanel::testing
