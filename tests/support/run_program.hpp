#pragma once
// Runs one of the built programs (build/torvanel, build/torvanel-call) and captures what it
// wrote, for tests of the command line and the tools.
#include <optional>
#include <string>
#include <vector>

namespace torvanel::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// argv[0] is the program path; `stdin_text` is written to its standard input. The child is
// killed after `timeout_ms`.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                       int timeout_ms = 30000);

// build/<name>
std::string built_program(const std::string& name);

}  // namespace torvanel::testing
