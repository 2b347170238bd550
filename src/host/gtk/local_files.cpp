/*
 * Answers a WebKit scheme request with the bytes of a regular file. The request path is decoded
 * and opened, then the Range header is resolved against the file's size into an inclusive range,
 * which decides the answer: 416 when it cannot be met, 206 for a range, 200 otherwise. Ranges and
 * small files are read into memory; a larger whole file is streamed.
 */
#include "host/gtk/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "core/fd.hpp"
#include "host/assets/asset_server.hpp"
#include "host/gtk/scheme_response.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace {
namespace glib = platform::glib;

// One response carries at most this much of a file; a reader asking for more gets a shorter
// range and asks again.
constexpr std::uint64_t kMaxRangeBytes = 16 * 1024 * 1024;

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x", "-5" and values beyond 64 bits are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size) {
  if (header.empty()) {
    // An inclusive range cannot express zero bytes, so serve_local_file checks the size again
    // before computing a length.
    if (size == 0) return ByteRange{0, 0};
    return ByteRange{0, size - 1};
  }
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  auto spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) spec = spec.substr(0, spec.find(','));  // first range only
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  if (first_text.empty()) {  // suffix: the last N bytes
    auto n = parse_number(last_text);
    if (!n || *n == 0) return std::nullopt;
    // With a size of 2000, "bytes=-500" gives 1500-1999; a suffix of 2000 or more gives the whole
    // file.
    return ByteRange{*n >= size ? 0 : size - *n, size - 1};
  }
  auto first = parse_number(first_text);
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    auto l = parse_number(last_text);
    if (!l || *l < *first) return std::nullopt;
    // An end past the file is cut, not refused: "bytes=100-9999" of 2000 bytes gives 100-1999.
    last = std::min(*l, size - 1);
  }
  return ByteRange{*first, last};
}

void serve_local_file(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Decoding yields null for a malformed escape or an encoded NUL; the path is then empty, the
  // open fails and the answer is 404.
  glib::CharPtr decoded(g_uri_unescape_string(raw_path ? raw_path : "", nullptr));
  std::string path = decoded ? decoded.get() : "";
  // "asset://localhost/%2Fhome%2Fx.png" decodes to "//home/x.png": one leading slash is the URL's.
  if (path.starts_with("//")) path.erase(0, 1);

  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the S_ISREG
  // check could turn it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    finish_error(request, 404, "not found");
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  auto range = parse_byte_range(range_header ? range_header : "", size);
  auto type = std::string(assets::content_type_for(path));
  if (!range) {
    finish_with(request, 416, type, {{"Content-Range", fmt::format("bytes */{}", size)}}, {});
    return;
  }
  // "bytes=0-" on a 40 MiB file becomes 0-16777215; Content-Range tells the reader where the part
  // ended. Only requests with a Range header are cut, since a 200 must carry the whole file.
  if (range_header && range->last - range->first + 1 > kMaxRangeBytes) range->last = range->first + kMaxRangeBytes - 1;
  std::uint64_t length = size == 0 ? 0 : range->last - range->first + 1;
  if (!range_header && length > kMaxRangeBytes) {
    // A whole large file streams from disk instead of being read into memory.
    glib::ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    glib::ObjectPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, nullptr));
    if (!stream) {
      finish_error(request, 404, "not found");
      return;
    }
    glib::ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(out, "Accept-Ranges", "bytes");
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), out);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  std::string body(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    // pread may return less than asked, so each turn continues at first + done. End of file or an
    // error ends the loop, and the body shrinks to what was read.
    ssize_t n = ::pread(fd.get(), body.data() + done, length - done, static_cast<off_t>(range->first + done));
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  body.resize(done);
  HeaderList out{{"Accept-Ranges", "bytes"}};
  int status = 200;
  if (range_header) {
    status = 206;
    out.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->first + done - 1, size));
  }
  finish_with(request, status, type, out, std::move(body));
}

}  // namespace torvanel::host::gtk
