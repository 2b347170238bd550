#pragma once
// The agent harness's shared state, registered once at start-up. Every store is a shared
// handle with its own lock, so a copy of the state shares the stores and no lock is held
// across a wait; the turn loop, tools, oversight, context and orchestration add their stores
// here as they land.
#include <memory>
#include <string_view>

#include "modules/harness/llm/rate_limits.hpp"

namespace torvanel::harness {

struct HarnessState {
  static constexpr std::string_view state_name = "HarnessState";

  std::shared_ptr<RateLimitMarks> rate_limits = std::make_shared<RateLimitMarks>();
};

}  // namespace torvanel::harness
