#pragma once
// Secret redaction: credentials in text that leaves a tool or a model call (authorization
// headers, keys in addresses and request paths, passwords in configuration and assignments,
// JSON members, a MySQL-family client's "-p" password, vendor tokens, private keys) are
// replaced by "[REDACTED]". Names that only end like a secret's ("cancelToken") count only
// with a literal value, so source code keeps its calls, objects and member chains. Everything that is not a secret
// stays byte for byte, white space, line breaks and the punctuation around a secret included. Pure functions, any
// thread.
#include <string>
#include <string_view>

namespace torvanel::harness {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Text mode for free text; command-output mode also treats environment-style assignments
// (DB_PASS=..., MY_AUTH_HEADER=...) as secrets.
enum class RedactMode { Text, CommandOutput };

// Escapes stripped, private-key blocks replaced, then each line redacted in text mode: one pass
// over the bytes, where only the tokens a literal prefilter lets through are examined.
std::string redact_sensitive_text(std::string_view text);
// The same in command-output mode.
std::string redact_command_output(std::string_view text);

// Terminal escape sequences removed: CSI (ESC "[" ... final byte 0x40-0x7E), OSC (ESC "]" ...
// BEL or ESC "\"), and a lone ESC before any other character.
std::string strip_ansi_escapes(std::string_view text);
// The same from `from`, appended to `out`, stopping after the first line feed outside an
// escape once at least `at_least` bytes of the text were read (or at its end). Returns where
// it stopped: stripping from there gives the rest of what the whole text strips to.
std::size_t strip_escapes_into(std::string_view text, std::size_t from, std::size_t at_least, std::string& out);
// Every PEM block whose label ends in "PRIVATE KEY" becomes one "[REDACTED]".
std::string redact_pem_private_keys(std::string_view text);
// One line (without its line feed), token by token.
std::string redact_secret_line(std::string_view line, RedactMode mode);

// A token split into the quotes and brackets around it and what lies between.
struct TokenParts {
  std::string_view prefix, core, suffix;
};
TokenParts split_token_affixes(std::string_view token);

// Starts with a known vendor token prefix followed by enough token characters.
bool looks_like_vendor_token(std::string_view text);
// Shaped like a JSON Web Token: "eyJ" and two '.'-separated parts of token characters.
bool looks_like_jwt(std::string_view text);

}  // namespace torvanel::harness
