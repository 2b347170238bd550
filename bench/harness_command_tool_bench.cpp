// The per-call cost of the agent's run_command tool: `true` run end to end through the tool
// dispatcher (safety check, sandbox folder, background shell with its readers, the poll,
// the index drop) against a bare `bash -c true` spawn and wait from the same process, in the
// same run. The tool's wait wakes when the command ends, so the target is the bare spawn plus
// 5 ms.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using torvanel::bench::Clock;

constexpr int kRuns = 40;

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "torvanel-command-tool-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;

  host::AppContext app;
  auto shells = std::make_shared<shell::ShellState>();
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  (void)app.states.manage(shells);
  (void)app.states.manage(registry);
  const std::string root = workspace::workspace_registry_register(*registry, dir)->string();
  harness::ToolCallContext ctx;
  ctx.app = &app;
  ctx.session_id = "bench";
  ctx.workspace_root = root;
  ctx.sandbox_mode = harness::SandboxMode::WorkspaceWrite;
  const json args = {{"command", "true"}};

  const auto found = find_program("bash");
  if (!found) return 1;
  const std::string bash = found->string();
  std::vector<double> tool, bare;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto r = harness::dispatch_tool("bench", "run_command", args, ctx, start);
    tool.push_back(bench::ms_since(start));
    if (!r.success || r.result["exit_code"] != 0) {
      std::fprintf(stderr, "run_command failed: %s\n", r.error.value_or(r.result.dump()).c_str());
      return 1;
    }

    ProcessSpec spec;
    spec.argv = {bash, "-c", "true"};
    start = Clock::now();
    auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
    if (!child || !child->wait()) return 1;
    bare.push_back(bench::ms_since(start));
  }
  const double ours = bench::median(tool), plain = bench::median(bare), target = plain + 5;
  std::printf("run_command true: median %.1f ms; bare bash -c true %.1f ms; overhead %.1f ms; target <= %.1f ms (%s)\n",
              ours, plain, ours - plain, target, ours <= target ? "met" : "missed");
  fs::remove_all(dir);
  return 0;
}
