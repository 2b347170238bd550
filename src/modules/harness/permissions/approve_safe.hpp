#pragma once
// What "Approve for me" still asks about. The mode promises that safe actions run straight away
// and that the user is asked only when something is potentially unsafe: destructive commands,
// secrets and CI configuration, destructive SQL and calls to third parties. The page's guard
// judges the calls it runs by the same classes, so the promise holds whichever side runs a call.
#include <string_view>

#include "core/json.hpp"

namespace torvanel::harness {

// True when a call that the security pre-check let through is one of the kinds the mode still
// asks about. `tool` is the name the call is judged by (judged_tool_name).
bool approve_safe_asks(std::string_view tool, const json& args);

// A command line that changes or removes things for good (a recursive forced rm, a forced push,
// a hard reset, a deploy, a publish, sudo ...), tested per segment between ";", "&" and "|".
bool is_destructive_command(std::string_view command);

// A path whose write touches secrets or CI configuration (.env files, secret folders, keys,
// workflow files, wrangler configuration, a repository's .git/config).
bool is_sensitive_write_target(std::string_view path);

}  // namespace torvanel::harness
