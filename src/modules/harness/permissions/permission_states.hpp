#pragma once
// Session id -> that session's permission state (sandbox mode, approval policy, preset),
// shared through HarnessState. Starts empty; its owner adds the map and the operations.
#include <mutex>

namespace torvanel::harness {

struct PermissionStates {
  std::mutex mutex;
};

}  // namespace torvanel::harness
