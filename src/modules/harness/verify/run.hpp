#pragma once
// A verification run: the plan's commands one after another in its folder through the one-shot
// shell runner, each outcome classified as passed, failed or inconclusive (never "passed" for a
// command that did not exit 0), its failures parsed, its output tails kept, one "verify"
// telemetry event recorded; and the report's text form for the model and job logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "modules/harness/verify/verification.hpp"

namespace torvanel::harness {

struct HarnessState;

inline constexpr std::uint64_t kVerificationTimeoutMs = 120'000;
inline constexpr std::uint64_t kMinVerificationTimeoutMs = 1'000;
inline constexpr std::size_t kVerificationTailChars = 3'000;
inline constexpr std::size_t kVerificationSummaryChars = 300;
inline constexpr std::size_t kReportFailureLines = 10;
inline constexpr std::size_t kTelemetryFailureCodes = 10;

// The command's own timeoutMs, else the call's default, each raised to 1000 ms; 120000 ms
// when neither is given.
std::uint64_t verification_timeout_ms(const VerificationCommand& command, std::optional<std::uint64_t> default_ms);

// Blocks until every command has ended or timed out; run it on the blocking pool. Never fails.
// Raising `cancel` kills the running command's process group and runs no further command.
VerificationReport run_verification_commands(const VerificationPlan& plan, HarnessState& harness,
                                             std::optional<std::uint64_t> default_timeout_ms,
                                             const CancelToken* cancel = nullptr);

// Trimmed; none when blank; past 3000 characters "...\n" and the last 3000.
std::optional<std::string> output_tail(std::string_view text);

// "## Verification: PASSED", the project line, the reason, one line per check and up to 10
// failure lines under each; no final line feed.
std::string format_verification_report(const VerificationReport& report);

}  // namespace torvanel::harness
