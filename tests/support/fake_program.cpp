#include "support/fake_program.hpp"

#include <cstdlib>
#include <fstream>

namespace torvanel::testing {

namespace fs = std::filesystem;

namespace {
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

FakeProgram::FakeProgram(const TempDir& bin_dir, std::string name, std::string stdout_text, int exit_code)
    : path_(bin_dir.path() / name), log_(bin_dir.path() / (name + ".runs")) {
  std::ofstream script(path_);
  script << "#!/bin/sh\n"
         << "printf '%s\\n' \"$*\" >> " << shell_quote(log_.string()) << "\n"
         << "printf '%s' " << shell_quote(stdout_text) << "\n"
         << "exit " << exit_code << "\n";
  script.close();
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

std::vector<std::string> FakeProgram::runs() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int FakeProgram::run_count() const { return static_cast<int>(runs().size()); }

namespace {
std::string prefixed_path(const fs::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + (old && *old ? std::string(":") + old : std::string());
}
}  // namespace

ScopedPathPrefix::ScopedPathPrefix(const fs::path& dir) : env_("PATH", prefixed_path(dir)) {}

}  // namespace torvanel::testing
