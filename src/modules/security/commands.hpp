#pragma once
// The page's way to ask the agent's safety checks: whether a path may be read or written and
// whether a command line may run. The text is judged exactly as passed (no trimming, no
// workspace); the answer is {"ok":true} or {"ok":false,"reason":<the refusal>}.
#include <array>
#include <optional>
#include <string>

#include "host/command.hpp"

namespace torvanel::harness {

struct SafetyCheckResult {
  bool ok = true;
  std::optional<std::string> reason;  // the refusal; absent when ok
};

SafetyCheckResult safety_check_result(std::optional<std::string> refusal);
ordered_json to_json(const SafetyCheckResult& result);

host::Answer harness_check_readable(const host::Invocation& inv);
host::Answer harness_check_writable(const host::Invocation& inv);
host::Answer harness_check_shell_command(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> kSafetyCheckCommands{{
    {"harness_check_readable", host::Placement::Inline, host::answer<harness_check_readable>},
    {"harness_check_shell_command", host::Placement::Inline, host::answer<harness_check_shell_command>},
    {"harness_check_writable", host::Placement::Inline, host::answer<harness_check_writable>},
}};

}  // namespace torvanel::harness
