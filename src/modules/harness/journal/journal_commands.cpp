/*
 * Unpacks state and arguments before touching the journal, so a request that fails to unpack
 * returns early and the folder is set only for one that can be read.
 */
#include "modules/harness/journal/journal_commands.hpp"

#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"

namespace torvanel::harness {

host::Answer harness_read_journal(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto after_seq = TRY(inv.arg<std::optional<std::uint64_t>>("afterSeq"));
  init_journal_dir(*state->journal);
  return jsonrecord::write(read_session_journal(*state->journal, session_id, after_seq.value_or(0)));
}

}  // namespace torvanel::harness
