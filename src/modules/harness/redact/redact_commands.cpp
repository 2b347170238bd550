/*
 * Reads the text and an optional flag, hands the text to the redactor the flag selects, and
 * returns early if either argument cannot be read.
 */
#include "modules/harness/redact/redact_commands.hpp"

#include "modules/harness/redact/redact.hpp"

namespace torvanel::harness {

host::Answer harness_redact_sensitive(const host::Invocation& inv) {
  auto text = TRY(inv.arg<std::string>("text"));
  auto command_output = TRY(inv.arg<std::optional<bool>>("commandOutput"));
  return ordered_json(command_output.value_or(false) ? redact_command_output(text) : redact_sensitive_text(text));
}

}  // namespace torvanel::harness
