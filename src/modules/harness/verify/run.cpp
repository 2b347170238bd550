/*
 * Runs a plan's commands one after another, turns each outcome into a check, and the checks into
 * one report. classify judges a finished command, with the parsed failures as detail, and
 * overall_of draws the verdict. Beside the report a smaller telemetry event grows, one entry per
 * check, and is recorded at the end. The run must have been planned first, since the commands are
 * run here as they stand.
 */
#include "modules/harness/verify/run.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/shell/one_shot.hpp"

namespace torvanel::harness {

namespace {

using Clock = std::chrono::steady_clock;

bool mentions_no_tests_ran(std::string_view plain) {
  return ascii_lower(plain).find("no tests ran") != std::string::npos;
}

// The first parsed failure speaks for the check. Without one, the first line that mentions an
// error or "failed" in either case does: after a line "Building", the line "ERROR: bad link"
// becomes the summary.
std::string failure_summary(const std::vector<VerificationFailure>& failures, std::string_view plain) {
  std::string_view summary = "Command failed";
  if (!failures.empty()) {
    summary = failures.front().message;
  } else {
    std::string_view rest = plain;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      const std::string lowered = ascii_lower(line);
      if (lowered.find("error") != std::string::npos || lowered.find("failed") != std::string::npos) {
        summary = trim_whitespace(line);
        break;
      }
    }
  }
  return std::string(utf8_substr(summary, 0, kVerificationSummaryChars));
}

// Classifies one finished command by the first row that applies: time-out, exit 0, pytest's
// "no tests ran", another exit code, no exit code. Only exit 0 passes.
void classify(VerificationCheck& check, const shell::ShellCommandResult& result) {
  check.exit_code = result.exit_code;
  check.stdout_tail = output_tail(result.stdout_text);
  check.stderr_tail = output_tail(result.stderr_text);
  // Tested before the exit code, so a command stopped by its time limit is inconclusive whatever
  // code it left.
  if (result.timed_out) {
    check.status = kVerificationInconclusive;
    check.summary = "Timed out";
    return;
  }
  if (result.exit_code == 0) {
    check.status = kVerificationPassed;
    check.summary = "Passed";
    return;
  }
  // The newline keeps the last line of stdout from joining the first of stderr, which could hide
  // both from the line parser.
  const std::string output = result.stdout_text + "\n" + result.stderr_text;
  const std::string plain = strip_ansi_escapes(output);
  // Exit 5 is pytest's code for no tests collected; the text is asked for too, since another tool
  // may use 5 for a real failure.
  if (result.exit_code == 5 && mentions_no_tests_ran(plain)) {
    check.status = kVerificationInconclusive;
    check.summary = "No tests ran";
    return;
  }
  std::vector<VerificationFailure> failures = parse_verification_failures(output);
  // Without an exit code the output decides: a parsed failure makes the check failed, and none
  // leaves it inconclusive. With a code other than 0 the check fails even if nothing was parsed.
  if (!result.exit_code && failures.empty()) {
    check.status = kVerificationInconclusive;
    check.summary = "Command did not report an exit code";
    return;
  }
  check.status = kVerificationFailed;
  check.summary = failure_summary(failures, plain);
  check.failures = std::move(failures);
}

// Leaves out messages, paths and the command text. The failure count is the full one, while the
// list of codes stops at its own cap.
VerifyCheckTelemetry check_telemetry(const VerificationCheck& check) {
  VerifyCheckTelemetry t{check.id, check.status, check.duration_ms, check.failures.size(), {}};
  for (const VerificationFailure& f : check.failures) {
    if (t.failure_codes.size() == kTelemetryFailureCodes) break;
    if (f.code) t.failure_codes.push_back(*f.code);
  }
  return t;
}

std::string_view overall_of(const std::vector<VerificationCheck>& checks) {
  // One failure outranks everything, while a passed check beside an inconclusive one gives
  // inconclusive.
  if (std::ranges::any_of(checks, [](const auto& c) { return c.status == kVerificationFailed; }))
    return kVerificationFailed;
  if (std::ranges::all_of(checks, [](const auto& c) { return c.status == kVerificationPassed; }))
    return kVerificationPassed;
  return kVerificationInconclusive;
}

std::string failure_line(const VerificationFailure& f) {
  std::string line = "  - ";
  if (f.file) {
    line += *f.file;
    // Each part depends on the one before: a column without a line, or a line without a file, is
    // not printed. A full one reads "src/a.ts:12:5 TS2304: No name" after the dash.
    if (f.line) {
      line += fmt::format(":{}", *f.line);
      if (f.column) line += fmt::format(":{}", *f.column);
    }
    line += ' ';
  }
  if (f.code) line += *f.code + ": ";
  return line + f.message;
}

}  // namespace

std::uint64_t verification_timeout_ms(const VerificationCommand& command, std::optional<std::uint64_t> default_ms) {
  // The command's own time limit wins over the run's default. A given value is raised to the
  // minimum, so 0 gives the minimum and not the standard limit.
  const std::optional<std::uint64_t> chosen = command.timeout_ms ? command.timeout_ms : default_ms;
  if (!chosen) return kVerificationTimeoutMs;
  return std::max(*chosen, kMinVerificationTimeoutMs);
}

std::optional<std::string> output_tail(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  const std::size_t chars = utf8_scalar_count(trimmed);
  if (chars <= kVerificationTailChars) return std::string(trimmed);
  // Keeps the end, where tools tend to print their verdict. The "..." line comes on top of the
  // limit, so a cut text is 4 characters longer than it.
  return "...\n" + std::string(utf8_substr(trimmed, chars - kVerificationTailChars));
}

VerificationReport run_verification_commands(const VerificationPlan& plan, HarnessState& harness,
                                             std::optional<std::uint64_t> default_timeout_ms,
                                             const CancelToken* cancel) {
  const auto run_started = Clock::now();
  VerificationReport report;
  report.project = plan.discovery.project;
  report.package_manager = plan.discovery.package_manager;
  VerifyTelemetry event;
  for (const VerificationCommand& command : plan.discovery.commands) {
    if (cancel && cancel->is_cancelled()) break;
    VerificationCheck check{.id = command.id, .label = command.label, .command = command.command};
    const auto limit = std::chrono::milliseconds(verification_timeout_ms(command, default_timeout_ms));
    const auto started = Clock::now();
    auto result =
        shell::run_shell_command(command.command, plan.working_folder, workspace::WorkspaceEnv::local(), limit, cancel);
    check.duration_ms = tool_elapsed_ms(started);
    // A command that could not be run says nothing about the project, so it is inconclusive and
    // not failed, and the loop goes on to the next.
    if (!result) {
      check.status = kVerificationInconclusive;
      check.summary = "Could not run: " + result.error();
    } else {
      classify(check, *result);
    }
    // Must come before the next line, which moves the check away.
    event.checks.push_back(check_telemetry(check));
    report.checks.push_back(std::move(check));
  }
  report.overall = overall_of(report.checks);
  if (harness.telemetry) {
    event.id = telemetry_event_id(*harness.telemetry, "verify");
    event.timestamp = static_cast<std::uint64_t>(std::max<std::int64_t>(now_unix_ms(), 0));
    event.project = report.project;
    event.overall = report.overall;
    event.duration_ms = tool_elapsed_ms(run_started);
    // Telemetry only counts: a lost event changes no result.
    discard(record_telemetry_event(*harness.telemetry, TelemetryEvent(std::move(event))));
  }
  return report;
}

std::string format_verification_report(const VerificationReport& report) {
  std::string text = "## Verification: " + ascii_upper(report.overall);
  text += "\nProject: " + report.project;
  if (report.package_manager) text += " (" + *report.package_manager + ")";
  if (report.reason) text += "\nReason: " + *report.reason;
  for (const VerificationCheck& check : report.checks) {
    const std::string exit = check.exit_code ? std::to_string(*check.exit_code) : "n/a";
    text += fmt::format("\n- {} [{}] exit={} {}ms \u2014 {}", check.label, check.status, exit, check.duration_ms,
                        check.summary);
    // Only the text is shortened; the report keeps the failures past this cap.
    const std::size_t shown = std::min(check.failures.size(), kReportFailureLines);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + failure_line(check.failures[i]);
  }
  return text;
}

}  // namespace torvanel::harness
