#pragma once
// A stand-in program on a private PATH folder: a shell script that appends one line (its
// arguments) to a log each time it runs, then prints `stdout_text` and exits with
// `exit_code`. Tests use it to show that something was, or was not, started.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace torvanel::testing {

class FakeProgram {
 public:
  FakeProgram(const TempDir& bin_dir, std::string name, std::string stdout_text = "", int exit_code = 0);
  const std::filesystem::path& path() const { return path_; }
  // How many times it ran, and the argument lines of each run.
  int run_count() const;
  std::vector<std::string> runs() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path log_;
};

// Puts `dir` first on PATH for the scope.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::filesystem::path& dir);

 private:
  ScopedEnv env_;
};

}  // namespace torvanel::testing
