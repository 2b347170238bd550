#pragma once
// What every git command shares: its arguments read by name with the invocation layer's
// error texts (a missing required one reads "invalid args `key` for command `name`: command
// name missing required key key"), the workspace registry, and the answer written as JSON or
// as the message of a GitError.
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

template <class T>
Result<T> git_arg(const host::Invocation& inv, std::string_view key) {
  auto value = inv.arg<T>(key);
  if (!value && !jsonread::is_optional_v<T>) {
    const json& args = inv.args();
    if (!args.is_object() || !args.contains(key)) return fail(inv.invalid_args(key, value.error()));
  }
  return value;
}

inline Result<std::shared_ptr<workspace::WorkspaceRegistry>> git_registry(const host::Invocation& inv) {
  return inv.state<workspace::WorkspaceRegistry>();
}

// A record (anything with a to_json overload, keys in the record's order) or null for
// GitStatus.
template <class T>
Result<ordered_json> git_answer(GitResult<T> result) {
  if (!result) return fail(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return ordered_json(nullptr);
  } else {
    return to_json(*result);
  }
}

}  // namespace torvanel::git
