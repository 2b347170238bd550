// The agent-oversight stores on their heavy paths, each beside a yardstick in the same run:
//   - recording 10,000 telemetry events into a bound store (every record rewrites the file)
//     against write_file_atomic of the same final list 10,000 times (target ratio <= 1.2);
//   - rolling back one turn of 1,000 recorded 10 KiB files against `cp` of the same files
//     from a saved copy (target ratio <= 2).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_timing.hpp"
#include "core/atomic_file.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using torvanel::bench::Clock;

// The index serves as both the id suffix and the second field, so event(7) carries "edit-7" and 7,
// and no two records of a run are the same.
harness::TelemetryEvent event(std::uint64_t i) {
  return harness::EditTelemetry{
      "edit-" + std::to_string(i), i, "src/app/file.ts", "edit", "applied", "exact", {}, 1, 3};
}

void telemetry(const fs::path& dir) {
  constexpr int kRecords = 10'000;
  harness::TelemetryStore store;
  harness::load_telemetry_store(store, dir / "harness-telemetry.json");
  auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i) discard(harness::record_telemetry_event(store, event(i)));
  const double ours = bench::ms_since(start);
  // Serialised once, outside both timings, after the last record. The yardstick therefore writes
  // the end-of-run text on each of its passes and pays only for the file write.
  const std::string final_text = harness::telemetry_file_text(harness::telemetry_events(store));
  start = Clock::now();
  for (int i = 0; i < kRecords; ++i) (void)write_file_atomic(dir / "yardstick.json", final_text, {.mode = 0600});
  const double plain = bench::ms_since(start);
  std::printf("telemetry: %d records %.0f ms (%.0f events/s); write_file_atomic x%d %.0f ms; ratio %.2f\n", kRecords,
              ours, kRecords / (ours / 1000.0), kRecords, plain, ours / plain);
}

// Builds one turn in which each file is changed from 'o' bytes to 'c' bytes of equal length, then
// times undoing it. The saved directory holds a second set of the originals for cp to read.
void rollback(const fs::path& dir) {
  constexpr int kFiles = 1'000;
  const fs::path work = dir / "work", saved = dir / "saved";
  fs::create_directories(work);
  fs::create_directories(saved);
  const std::string original(10 * 1024, 'o'), changed(10 * 1024, 'c');
  workspace::WorkspaceRegistry registry;
  (void)workspace::workspace_registry_register(registry, work);
  harness::MutationHistory history;
  const std::string turn = harness::begin_mutation_turn(history, "s");
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = work / ("f" + std::to_string(i) + ".txt");
    std::ofstream(p, std::ios::binary) << original;
    std::ofstream(saved / p.filename(), std::ios::binary) << original;
    // The record must fall between the two writes, while the file still holds the original bytes;
    // after the truncating write they are gone from this path. The temporary stream above is
    // destroyed at the end of its statement, so the content is already flushed and closed here.
    harness::record_file_mutation(history, "s", turn, p.string(), harness::MutationKind::Modify);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << changed;
  }
  auto start = Clock::now();
  auto result = harness::rollback_last_mutation_turn(history, "s", registry);
  const double ours = bench::ms_since(start);
  // A rollback that fails or restores fewer files did less work, so its time could not be compared
  // with cp of the full set.
  if (!result || result->restored.size() != kFiles) {
    std::fprintf(stderr, "rollback restored %zu files\n", result ? result->restored.size() : 0);
    std::exit(1);
  }
  start = Clock::now();
  // The glob stands outside the quoted part so that the shell expands it. The time covers starting
  // the command as well as copying.
  bench::setup("cp " + bench::quoted(saved) + "/* " + bench::quoted(work) + "/");
  const double cp = bench::ms_since(start);
  std::printf("rollback: %d files of 10 KiB %.0f ms; cp %.0f ms; ratio %.2f\n", kFiles, ours, cp, ours / cp);
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so the string has to be writable and dir may
  // be built from it only after the call succeeds.
  std::string pattern = (fs::temp_directory_path() / "torvanel-oversight-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  telemetry(dir);
  rollback(dir);
  fs::remove_all(dir);
  return 0;
}
