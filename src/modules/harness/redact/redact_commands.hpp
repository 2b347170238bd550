#pragma once
// The page's redaction command:
//
//   harness_redact_sensitive {text, commandOutput?}   the redacted text
//
// commandOutput true redacts as command output; false, null or absent as free text.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

host::Answer harness_redact_sensitive(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kRedactCommands{{
    {"harness_redact_sensitive", host::Placement::Pool, host::answer<harness_redact_sensitive>},
}};

}  // namespace torvanel::harness
