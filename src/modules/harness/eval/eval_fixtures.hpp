#pragma once
// The harness's built-in self-test: six fixed fixtures that run the real guard rails and
// services on fixed inputs (the grep planner, the verification parser, the repository index,
// the path and shell policies, secret redaction and the permission decision) and say which
// behave as designed on this machine. Only the index fixture touches the disk, in a temporary
// folder of its own; nothing reads or changes the user's workspaces, rules or stores.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "host/command.hpp"
#include "modules/harness/permissions/decision.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kEvalFixtureCount = 6;

struct EvalFixtureResult {
  std::string name;
  bool passed = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;  // left out when it passed
};

constexpr auto json_fields(jsonrecord::Of<EvalFixtureResult> r) {
  using R = EvalFixtureResult;
  return r.table("EvalFixtureResult", r.field("name", &R::name), r.field("passed", &R::passed),
                 r.field("durationMs", &R::duration_ms), r.field("error", &R::error));
}

struct EvalReport {
  std::uint64_t passed = 0;
  std::uint64_t total = kEvalFixtureCount;
  std::vector<EvalFixtureResult> results;
};

constexpr auto json_fields(jsonrecord::Of<EvalReport> r) {
  using R = EvalReport;
  return r.table("EvalReport", r.field("passed", &R::passed), r.field("total", &R::total),
                 r.field("results", &R::results));
}

// The services the fixtures judge. The product's are the real ones; a test swaps one to show
// that its fault is caught.
struct EvalServices {
  std::function<std::vector<std::string>(std::string_view)> split_globs;
  // The grep plan's mode name and whether it escaped the query.
  std::function<std::pair<std::string, bool>(std::string_view query)> plan_auto_case_sensitive;
  std::function<std::size_t(std::string_view output)> count_verification_failures;
  std::function<std::optional<std::string>(std::string_view path)> path_refusal;
  std::function<std::optional<std::string>(std::string_view command)> shell_refusal;
  std::function<std::string(std::string_view text)> redact;
  std::function<DecisionAction(PermissionMode mode, std::string_view tool, const json& args)> decide;
};

const EvalServices& product_eval_services();

EvalReport run_eval_fixtures(const EvalServices& services = product_eval_services());

host::Answer harness_run_eval_fixtures(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kEvalCommands{{
    {"harness_run_eval_fixtures", host::Placement::Pool, host::answer<harness_run_eval_fixtures>},
}};

}  // namespace torvanel::harness
