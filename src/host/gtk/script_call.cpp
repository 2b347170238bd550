/*
 * Cuts a message at its first two newlines into views of the caller's text, which must outlive the
 * result.
 */
#include "host/gtk/script_call.hpp"

namespace torvanel::host::gtk {

std::optional<ScriptCall> split_script_call(std::string_view text) {
  const auto first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('\n', first + 1);
  // Two newlines in a row mean an empty command; an empty key is let through.
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  // For "k\nrun\n{}" first is 1 and second is 5, so the command is the 3 characters from 2 and the
  // arguments start at 6. Later newlines stay in the arguments.
  return ScriptCall{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

}  // namespace torvanel::host::gtk
