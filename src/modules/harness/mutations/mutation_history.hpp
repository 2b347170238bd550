#pragma once
// Each session's mutation turns, shared through HarnessState, and the counter that numbers
// mutation-turn ids (atomic, outside the lock). Their owner adds the turns and operations.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace torvanel::harness {

struct MutationHistory {
  std::mutex mutex;
  std::atomic<std::uint64_t> next_turn_number{1};
};

}  // namespace torvanel::harness
