#pragma once
// The records of project verification: the checks a folder's manifests suggest, the plan of a
// run, and the report a run (or a refused plan) answers with. Each record's field table drives
// its JSON form, so the keys keep the order the page and the model read them in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "modules/harness/verify/failures.hpp"

namespace torvanel::harness {

// One check to run: a shell command line with a stable key and a human name.
struct VerificationCommand {
  std::string id;     // "typecheck", "lint", "test", "build", "check", or the caller's own
  std::string label;  // "Typecheck", "Cargo test"
  std::string command;
  std::optional<std::uint64_t> timeout_ms;  // discovered commands never carry one

  bool operator==(const VerificationCommand&) const = default;
};

// id, label and command are required; timeoutMs may be absent or null.
constexpr auto json_fields(jsonrecord::Of<VerificationCommand> r) {
  using R = VerificationCommand;
  return r.table("VerificationCommand", r.field("id", &R::id), r.field("label", &R::label),
                 r.field("command", &R::command), r.field("timeoutMs", &R::timeout_ms));
}

struct VerificationDiscovery {
  std::string project = "unknown";             // "node", "rust", "go", "python" or "unknown"
  std::optional<std::string> package_manager;  // "bun", "pnpm", "yarn" or "npm"; node only
  std::vector<VerificationCommand> commands;
};

// A run that may start: the folder every command runs in (as chosen, not canonicalised) and the
// commands, already limited and passed by the safety check.
struct VerificationPlan {
  std::string working_folder;
  VerificationDiscovery discovery;
};

inline constexpr std::string_view kVerificationPassed = "passed";
inline constexpr std::string_view kVerificationFailed = "failed";
inline constexpr std::string_view kVerificationInconclusive = "inconclusive";

// The outcome of one command.
struct VerificationCheck {
  std::string id;
  std::string label;
  std::string command;
  std::string status;  // passed, failed or inconclusive
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;
  std::string summary;
  std::vector<VerificationFailure> failures;  // only for failed checks
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
};

constexpr auto json_fields(jsonrecord::Of<VerificationCheck> r) {
  using R = VerificationCheck;
  return r.table("VerificationCheck", r.field("id", &R::id), r.field("label", &R::label),
                 r.field("command", &R::command), r.field("status", &R::status), r.nullable("exitCode", &R::exit_code),
                 r.field("durationMs", &R::duration_ms), r.field("summary", &R::summary),
                 r.field("failures", &R::failures), r.field("stdoutTail", &R::stdout_tail),
                 r.field("stderrTail", &R::stderr_tail));
}

struct VerificationReport {
  std::string overall;  // passed, failed or inconclusive
  std::string project;
  std::optional<std::string> package_manager;
  std::vector<VerificationCheck> checks;
  std::optional<std::string> reason;  // only on a plan that ended before anything ran
};

constexpr auto json_fields(jsonrecord::Of<VerificationReport> r) {
  using R = VerificationReport;
  return r.table("VerificationReport", r.field("overall", &R::overall), r.field("project", &R::project),
                 r.field("packageManager", &R::package_manager), r.field("checks", &R::checks),
                 r.field("reason", &R::reason));
}

inline ordered_json to_json(const VerificationReport& report) { return jsonrecord::write(report); }

// {project, packageManager (when present), checks: the commands}: the discovery command's answer.
ordered_json to_json(const VerificationDiscovery& discovery);

}  // namespace torvanel::harness
