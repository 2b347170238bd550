/*
 * Answers WebKit URI scheme requests and reads what they carry. The JSON and error helpers all end
 * in finish_with, which wraps the body in a memory stream, attaches status and headers and
 * completes the request. The two readers copy a request's body and headers into standard
 * containers.
 */
#include "host/gtk/scheme_response.hpp"

#include <webkit2/webkit2.h>

#include "core/text.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace {
namespace glib = platform::glib;

// A status outside the list, such as 500, still gets a phrase: "Error".
const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
  }
}
}  // namespace

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, const HeaderList& headers,
                 std::string body) {
  // The stream may be read after this function returns, so the body moves to the heap and the
  // GBytes owns it. The bytes are served without a copy, and the string is deleted when the last
  // reference to them goes.
  auto* owned = new std::string(std::move(body));
  glib::BytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  glib::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::ObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_for(status));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers too (fetch's Response.headers).
  soup_message_headers_replace(out, "Content-Type", std::string(content_type).c_str());
  // Appended rather than replaced, so a name given twice is sent as two headers.
  for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_json_text(WebKitURISchemeRequest* request, int status, std::string text) {
  finish_with(request, status, "application/json", {}, std::move(text));
}

void finish_json(WebKitURISchemeRequest* request, int status, const json& value) {
  finish_json_text(request, status, dump_json(value));
}

void finish_error(WebKitURISchemeRequest* request, int status, std::string_view message) {
  finish_with(request, status, "text/plain", {}, std::string(message));
}

// Reads on the calling thread until the stream gives no more. A read may return less than the 64
// KiB buffer holds, so only the n bytes received are added: a body of 100,000 bytes takes at least
// two reads.
std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  glib::ObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// A header that occurs more than once keeps its last value. Null headers give an empty map.
std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out[ascii_lower(name)] = value;
  return out;
}

}  // namespace torvanel::host::gtk
