#pragma once
// The outcome of one agent tool call, as every tool, the dispatcher and the gate answer it.
// Tools never raise: every refusal and failure is a result with `success` false.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvanel::harness {

struct ToolExecutionResult {
  bool success = false;
  json result;                          // what the tool produced; null on failure
  std::optional<std::string> error;     // absent on success (interface tools may carry both)
  std::uint64_t duration_ms = 0;        // the gate sets it for the whole call
  std::optional<std::string> reminder;  // only the gate's repeated-call check sets it
};

// Written in the declared order; `error` and `reminder` only when present.
constexpr auto json_fields(jsonrecord::Of<ToolExecutionResult> r) {
  using R = ToolExecutionResult;
  return r.table("ToolExecutionResult", r.field("success", &R::success), r.field("result", &R::result),
                 r.field("error", &R::error), r.field("durationMs", &R::duration_ms),
                 r.field("reminder", &R::reminder));
}

inline ToolExecutionResult tool_success(json result) { return ToolExecutionResult{true, std::move(result)}; }

// A failure made from a message: result null, no duration, no reminder. A service's error
// text is passed on as it is.
inline ToolExecutionResult tool_failure(std::string message) {
  return ToolExecutionResult{false, nullptr, std::move(message)};
}

}  // namespace torvanel::harness
