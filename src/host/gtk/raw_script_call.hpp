#pragma once
// A raw call (a body and request headers, the form pty_write takes) posted by the bridge as a
// script message: {key, command, headers: {name: text}, text}, the body being the text's UTF-8
// bytes (a script message carries no byte arrays). It skips the scheme request's hop through
// the fetch machinery, which is most of a keystroke's way to its shell.
#include <optional>
#include <string>

#include "host/invocation.hpp"

typedef struct _JSCValue JSCValue;

namespace torvanel::host::gtk {

struct RawScriptCall {
  std::string key;
  std::string command;
  RawBody body;  // header names in lower case
};

// None when `value` is not such an object: a missing key, command or text, a header whose
// value is not text.
std::optional<RawScriptCall> read_raw_script_call(JSCValue* value);

}  // namespace torvanel::host::gtk
