/*
 * Turns the verdicts of the path and shell checks into answers for the page. Each command hands
 * its check and argument name to answer_check, which reads the text, runs the check and wraps the
 * optional refusal as JSON.
 */
#include "modules/security/commands.hpp"

#include "core/json_record.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/security/shell_check.hpp"

namespace torvanel::harness {

constexpr auto json_fields(jsonrecord::Of<SafetyCheckResult> r) {
  using R = SafetyCheckResult;
  return r.table("SafetyCheckResult", r.field("ok", &R::ok), r.field("reason", &R::reason));
}

SafetyCheckResult safety_check_result(std::optional<std::string> refusal) {
  // ok is derived from the refusal, so the two fields cannot contradict each other.
  return SafetyCheckResult{!refusal.has_value(), std::move(refusal)};
}

ordered_json to_json(const SafetyCheckResult& result) { return jsonrecord::write(result); }

namespace {

// The page asks about a line with no folder to resolve relative words in.
std::optional<std::string> check_shell_line(std::string_view command) { return check_shell_command(command); }

// A refusal is still a successful answer, with ok false; only a missing or unreadable argument
// makes the command itself fail.
template <auto Check>
host::Answer answer_check(const host::Invocation& inv, std::string_view key) {
  const std::string text = TRY(inv.arg<std::string>(key));
  return to_json(safety_check_result(Check(text)));
}

}  // namespace

host::Answer harness_check_readable(const host::Invocation& inv) {
  return answer_check<check_path_readable_resolved>(inv, "path");
}
host::Answer harness_check_writable(const host::Invocation& inv) {
  // Unlike the readable check above, this one does not resolve the path first.
  return answer_check<check_path_writable>(inv, "path");
}
host::Answer harness_check_shell_command(const host::Invocation& inv) {
  return answer_check<check_shell_line>(inv, "command");
}

}  // namespace torvanel::harness
