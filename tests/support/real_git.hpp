#pragma once
// Real git for the tests that build repositories: run outside our own runner, never pointed
// elsewhere by the test process's environment, under a private HOME whose git configuration
// is the test's own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

// Runs real git in `dir`; nullopt (and a failed test) when it could not start.
std::optional<ProcessOutput> run_real_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                          std::optional<std::string> input = std::nullopt);
// Its standard output; a non-zero exit fails the test.
std::string real_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     std::optional<std::string> input = std::nullopt);
// Its exit code (-1 when it did not run to an exit).
int real_git_exit(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A private HOME whose git reads no system file and a global file with an identity, "main" as
// the first branch and no advice on a detached HEAD.
class GitHome {
 public:
  GitHome();
  const TempHome& home() const { return home_; }

 private:
  TempHome home_;
  ScopedEnv no_system_config_;
  ScopedEnv global_config_;
};

}  // namespace torvanel::testing
