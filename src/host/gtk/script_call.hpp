#pragma once
// The form of a call the page's bridge posts as a script message instead of a scheme request:
// "<invoke key>\n<command>\n<JSON arguments>". A script message goes straight from the web
// process to this one, where a scheme request takes a further hop and the fetch machinery.
#include <optional>
#include <string_view>

namespace torvanel::host::gtk {

// The name of the script message handler the app page's bridge posts its calls to.
inline constexpr std::string_view kScriptCallHandler = "torvanelCall";

struct ScriptCall {
  std::string_view key;
  std::string_view command;
  std::string_view args;  // empty: no arguments
};

// None when `text` lacks either separator or names no command.
std::optional<ScriptCall> split_script_call(std::string_view text);

}  // namespace torvanel::host::gtk
