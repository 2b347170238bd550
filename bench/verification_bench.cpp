// Project verification's own cost: a run of four `true` checks (plan with the command check and
// the folder gate, the runs, classification, telemetry) against the same four `bash -c true`
// spawned and waited for directly, in the same process and run (target: at most 1.2x plus 2 ms
// per check); and the failure parser over a full 262,144-byte coloured cargo log (target under
// 20 ms).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/verify/discovery.hpp"
#include "modules/harness/verify/run.hpp"
#include "modules/workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using torvanel::bench::Clock;

constexpr int kRuns = 30;
constexpr int kChecks = 4;

// Repeats one coloured error block until the size is reached. The counter gives each block its own
// file name, src/m0.rs, src/m1.rs and so on, so the errors are not copies of one another.
std::string cargo_log() {
  std::string log;
  for (int i = 0; log.size() < 262'144; ++i) {
    log += "\x1b[0m\x1b[1m\x1b[38;5;9merror[E0308]\x1b[0m\x1b[0m\x1b[1m: mismatched types\x1b[0m\n";
    log +=
        "\x1b[0m \x1b[0m\x1b[0m\x1b[1m\x1b[38;5;12m--> \x1b[0m\x1b[0msrc/m" + std::to_string(i) + ".rs:4:18\x1b[0m\n";
    log += "\x1b[0m  \x1b[0m\x1b[0m\x1b[1m\x1b[38;5;12m|\x1b[0m\n";
    log +=
        "\x1b[0m\x1b[1m\x1b[38;5;12m4\x1b[0m \x1b[0m\x1b[1m\x1b[38;5;12m|\x1b[0m \x1b[0m    let x: i32 = "
        "\"a\";\x1b[0m\n";
    log += "   Compiling fixture v0.1.0 (/tmp/fixture)\n";
  }
  // The loop ends at or above the limit, so this only cuts, never pads; the last block may end in
  // the middle of a line.
  log.resize(262'144);
  return log;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "torvanel-verification-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  workspace::WorkspaceRegistry registry;
  const std::string root = workspace::workspace_registry_register(registry, dir)->string();
  harness::HarnessState state;
  std::vector<harness::VerificationCommand> commands;
  // The ids differ, c0 to c3, but each command is `true`, which does no work, so the time measured
  // is almost purely overhead.
  for (int i = 0; i < kChecks; ++i) commands.push_back({"c" + std::to_string(i), "C", "true", std::nullopt});

  // Looked up once before the timed loop, so the direct runs do not include this search.
  const auto found = find_program("bash");
  if (!found) return 1;
  std::vector<double> ours, bare;
  for (int i = 0; i < kRuns; ++i) {
    // Planning is inside the timed span, and the clock is read before the outcome is checked, so
    // formatting a failure never counts.
    auto start = Clock::now();
    auto planned = harness::plan_verification(registry, root, std::nullopt, commands, std::nullopt);
    auto* plan = std::get_if<harness::VerificationPlan>(&planned);
    if (!plan) return 1;
    auto report = harness::run_verification_commands(*plan, state, std::nullopt);
    ours.push_back(bench::ms_since(start));
    if (report.overall != "passed") {
      std::fprintf(stderr, "verification did not pass: %s\n", harness::format_verification_report(report).c_str());
      return 1;
    }
    // The direct runs follow in the same iteration, so a change in machine load affects both
    // medians alike.
    start = Clock::now();
    for (int c = 0; c < kChecks; ++c) {
      ProcessSpec spec;
      spec.argv = {found->string(), "-c", "true"};
      spec.cwd = dir;
      if (!run_process(spec)) return 1;
    }
    bare.push_back(bench::ms_since(start));
  }
  // The fixed allowance grows with the number of checks: a direct median of 10 ms gives 10 * 1.2 +
  // 2 * 4 = 20 ms for the whole run.
  const double run = bench::median(ours), plain = bench::median(bare), target = plain * 1.2 + 2.0 * kChecks;
  std::printf(
      "verification of %d `true` checks: median %.1f ms; bash -c directly %.1f ms; per check %.2f ms over; "
      "target <= %.1f ms (%s)\n",
      kChecks, run, plain, (run - plain) / kChecks, target, run <= target ? "met" : "missed");

  // Built once outside the timing; each round parses the same text.
  const std::string log = cargo_log();
  std::vector<double> parse;
  std::size_t found_failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    // Overwritten each round, not summed, so the printed count is that of a single parse.
    found_failures = harness::parse_verification_failures(log).size();
    parse.push_back(bench::ms_since(start));
  }
  std::printf(
      "parse_verification_failures of a %zu-byte coloured cargo log: median %.2f ms, %zu failures kept; "
      "target < 20 ms (%s)\n",
      log.size(), bench::median(parse), found_failures, bench::median(parse) < 20 ? "met" : "missed");
  fs::remove_all(dir);
  return 0;
}
