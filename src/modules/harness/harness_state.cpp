#include "modules/harness/harness_state.hpp"

namespace torvanel::harness {

void cancel_all_running_turns(HarnessState& state) { cancel_every_running_turn(*state.running_turns); }

}  // namespace torvanel::harness
