#pragma once
// The local-file scheme: "asset://localhost/<percent-encoded absolute path>" serves that file
// with a content type by extension, honouring byte ranges so media can seek.
#include <cstdint>
#include <optional>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace torvanel::host::gtk {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// The range a "Range" header asks of a file of `size` bytes; nullopt when the header asks for
// something unsatisfiable. An absent header (empty text) means the whole file.
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

void serve_local_file(WebKitURISchemeRequest* request);

}  // namespace torvanel::host::gtk
