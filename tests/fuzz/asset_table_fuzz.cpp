// The asset table reader behind the page's scheme: a request path (from the page's URL), then
// files ("key\0content\0" pairs) made into a table as the build makes it. The path answers
// with the first of the path, path + ".html", path + "/index.html" and the page that is in
// the table, its bytes decompressed whole; an entry whose compressed bytes are cut short is
// refused, never read past.
#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "host/assets/asset_server.hpp"

using namespace torvanel::host::assets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvanel::fuzz::Input in(data, size);
  const std::string path(in.until('\n'));
  std::map<std::string, std::string> files;
  while (!in.empty()) {
    std::string key(in.until('\0'));
    files[std::move(key)] = std::string(in.until('\0'));
  }

  std::string blob;
  std::vector<AssetEntry> entries;
  for (const auto& [key, content] : files) {
    std::size_t packed = BrotliEncoderMaxCompressedSize(content.size()) + 16;
    std::string out(packed, '\0');
    FUZZ_CHECK(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                     reinterpret_cast<const std::uint8_t*>(content.data()), &packed,
                                     reinterpret_cast<std::uint8_t*>(out.data())));
    entries.push_back({key, static_cast<std::uint32_t>(blob.size()), static_cast<std::uint32_t>(packed),
                       static_cast<std::uint32_t>(content.size())});
    blob.append(out, 0, packed);
  }
  // The blob on the heap at its exact size, so a read past an entry's end is seen.
  std::vector<std::uint8_t> exact(blob.begin(), blob.end());
  AssetTable table;
  table.blob = exact.data();
  table.entries = entries;

  std::string name = path.starts_with('/') ? path.substr(1) : path;
  if (name.empty()) name = "index.html";
  std::string expected;
  for (const auto& candidate :
       {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")})
    if (files.contains(candidate)) {
      expected = candidate;
      break;
    }
  auto response = serve_asset(table, path);
  FUZZ_CHECK(response.has_value() == !expected.empty());
  if (response) {
    FUZZ_CHECK(response->key == expected);
    FUZZ_CHECK(response->body == files[expected]);
    FUZZ_CHECK(!response->content_type.empty());
  }

  // Every entry cut one byte short does not decompress.
  for (auto entry : entries) {
    if (entry.size == 0) continue;
    entry.size -= 1;
    std::vector<std::uint8_t> cut(exact.begin() + entry.offset, exact.begin() + entry.offset + entry.size);
    AssetTable short_table{cut.data(), {}, {}, {}};
    entry.offset = 0;
    FUZZ_CHECK(!decompress_entry(short_table, entry).has_value());
  }
  return 0;
}
