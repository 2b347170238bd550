/*
 * Derives the harness's folders from the local-data folder and writes them into slots that belong
 * to the stores, each under the mutex its store passes in.
 */
#include "modules/harness/loop_driver/data_dirs.hpp"

#include <mutex>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// Read, write and search for the owner, nothing for group or others.
constexpr mode_t kPrivateFolder = 0700;

// The disk work is done before the lock is taken, so nobody waits on it. The path is recorded even
// when creation failed.
void create_and_record(std::mutex& mutex, std::optional<fs::path>& slot, const fs::path& folder) {
  (void)create_folders(folder, kPrivateFolder);
  std::lock_guard lock(mutex);
  slot = folder;
}

// The first recorded path stays: a later call finds the slot filled and drops its own.
void record_once(std::mutex& mutex, std::optional<fs::path>& slot) {
  fs::path folder = harness_data_dir();
  std::lock_guard lock(mutex);
  if (!slot) slot = std::move(folder);
}

}  // namespace

fs::path harness_spill_dir() { return app_dirs::local_data_dir() / "torvanel" / "spills"; }
fs::path harness_journal_dir() { return app_dirs::local_data_dir() / "torvanel" / "harness-journal"; }
fs::path harness_data_dir() { return app_dirs::local_data_dir() / "harness"; }

void init_spill_dir(SpillStore& spills) { create_and_record(spills.dir_mutex, spills.dir, harness_spill_dir()); }
void init_journal_dir(JournalStore& journal) {
  create_and_record(journal.dir_mutex, journal.dir, harness_journal_dir());
}
void init_harness_dir(SubagentRegistry& subagents) { record_once(subagents.mutex, subagents.harness_dir); }
void init_harness_dir(TeamStore& teams) { record_once(teams.mutex, teams.harness_dir); }

}  // namespace torvanel::harness
