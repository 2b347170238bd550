#pragma once
// The harness's folders under the local-data folder: "torvanel/spills", "torvanel/harness-journal"
// (created 0700 and recorded each time) and "harness" (recorded once, created by its users).
#include <filesystem>
#include <optional>

#include "modules/harness/journal/journal.hpp"
#include "modules/harness/orchestration/orchestration_stores.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/tools/tool_stores.hpp"

namespace torvanel::harness {

std::filesystem::path harness_spill_dir();    // local_data_dir()/torvanel/spills
std::filesystem::path harness_journal_dir();  // local_data_dir()/torvanel/harness-journal
std::filesystem::path harness_data_dir();     // local_data_dir()/harness

// Create the folder with its missing parents (a failure is ignored) and record it, replacing
// any earlier value.
void init_spill_dir(SpillStore& spills);
void init_journal_dir(JournalStore& journal);
// Record the harness data folder unless one is recorded already.
void init_harness_dir(SubagentRegistry& subagents);
void init_harness_dir(TeamStore& teams);

}  // namespace torvanel::harness
