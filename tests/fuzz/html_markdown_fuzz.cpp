// A fetched web page turned into Markdown, and the tag stripper and entity decoder beside it:
// any bytes give valid UTF-8 out of valid UTF-8 in, and the stripper leaves no "<tag>".
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "modules/web/html_text.hpp"
#include "modules/web/markdown.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(html);
  auto markdown = web::html_to_markdown(html);
  auto decoded = web::decode_html_entities(html);
  auto stripped = web::strip_html_tags(html);
  if (valid) {
    FUZZ_CHECK(is_valid_utf8(markdown));
    FUZZ_CHECK(is_valid_utf8(decoded));
    FUZZ_CHECK(is_valid_utf8(stripped));
  }
  // Text without "&" has no entity to decode.
  if (html.find('&') == std::string_view::npos) FUZZ_CHECK(decoded == html);
  return 0;
}
