/*
 * Turns a JavaScript object posted by a page into a RawScriptCall, checking the type of each field
 * as it is read. Any field of the wrong kind rejects the whole call, so the caller never sees a
 * partly filled one.
 */
#include "host/gtk/raw_script_call.hpp"

#include <jsc/jsc.h>

#include <algorithm>
#include <cctype>

#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace glib = platform::glib;

namespace {

// Nothing is converted: a missing property and the number 5 both give none, not "undefined" or
// "5".
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  glib::ObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  glib::CharPtr text(jsc_value_to_string(value.get()));
  return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

}  // namespace

std::optional<RawScriptCall> read_raw_script_call(JSCValue* value) {
  // JavaScript arrays are objects too, so they are turned away by name.
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value)) return std::nullopt;
  RawScriptCall call;
  auto key = text_property(value, "key");
  auto command = text_property(value, "command");
  // The command must have text, while an empty key passes this point and is left for the caller to
  // judge.
  if (!key || !command || command->empty()) return std::nullopt;
  call.key = std::move(*key);
  call.command = std::move(*command);

  // A page's text as UTF-8: the bytes the page's own encoder makes of a well-formed string.
  // (Taken with its length: a NUL, Ctrl+Space's byte, ends no text.)
  glib::ObjectPtr<JSCValue> text(jsc_value_object_get_property(value, "text"));
  if (!text || !jsc_value_is_string(text.get())) return std::nullopt;
  glib::BytesPtr bytes(jsc_value_to_string_as_bytes(text.get()));
  gsize length = 0;
  const auto* data = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &length)) : nullptr;
  // Empty text is a valid call with an empty body.
  if (data && length > 0) call.body.bytes.assign(data, data + length);

  glib::ObjectPtr<JSCValue> headers(jsc_value_object_get_property(value, "headers"));
  if (headers && jsc_value_is_object(headers.get())) {
    gchar** names = jsc_value_object_enumerate_properties(headers.get());
    bool valid = true;
    for (gchar** name = names; name && *name && valid; ++name) {
      auto text = text_property(headers.get(), *name);
      if (!text) {
        // Leaves the loop instead of returning, so that the list of names is freed below.
        valid = false;
        break;
      }
      std::string lower(*name);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // Names that differ only in case share one entry, and the one enumerated last wins.
      call.body.headers[std::move(lower)] = std::move(*text);
    }
    g_strfreev(names);
    if (!valid) return std::nullopt;
  } else if (headers && !jsc_value_is_undefined(headers.get())) {
    // Only an absent headers property means no headers; null or plain text there rejects the call.
    return std::nullopt;
  }
  return call;
}

}  // namespace torvanel::host::gtk
