#include "support/run_program.hpp"

#include <chrono>

#include "core/process.hpp"

namespace torvanel::testing {

std::string built_program(const std::string& name) { return std::string(TORVANEL_BUILD_DIR) + "/" + name; }

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& stdin_text, int timeout_ms) {
  ProcessSpec spec;
  spec.argv = argv;
  // Empty input is still a pipe, closed at once, as the programs under test expect.
  spec.stdin_bytes = stdin_text;
  spec.timeout = std::chrono::milliseconds(timeout_ms);
  auto output = run_process(spec);
  ProgramRun run;
  if (!output) return run;
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  run.exit_code = output->exit_code ? *output->exit_code : 128 + output->signal.value_or(0);
  return run;
}

}  // namespace torvanel::testing
