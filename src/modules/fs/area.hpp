#pragma once
// The fs area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/glob.hpp"
#include "modules/fs/grep.hpp"
#include "modules/fs/mutate.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/skills.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/fs/tree.hpp"
#include "modules/fs/watch.hpp"

namespace torvanel::fs {

constexpr auto commands() {
  return host::concat_rows(kFileCommands, kGlobCommands, kGrepCommands, kMutateCommands, kSearchCommands,
                           kSkillsCommands, kTrackCommands, kTreeCommands, kWatchCommands);
}

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<FsWatchState, ContentSearchState>(ctx);
}

}  // namespace torvanel::fs
