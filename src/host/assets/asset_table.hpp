#pragma once
// The front end compiled into the program: every file of the built page, Brotli-compressed,
// keyed by its URL path ("/index.html", "/assets/main-<hash>.js"), plus the script digests the
// content-security policy lists. The table is generated from the page build at build time.
#include <cstdint>
#include <span>
#include <string_view>

namespace torvanel::host::assets {

struct AssetEntry {
  std::string_view key;
  std::uint32_t offset = 0;      // into the blob
  std::uint32_t size = 0;        // compressed bytes
  std::uint32_t plain_size = 0;  // bytes once decompressed
};

// The digests of one page's inline scripts, in document order.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  const std::uint8_t* blob = nullptr;
  std::span<const AssetEntry> entries;  // sorted by key
  // "'sha256-<base64>'" of every script asset.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  const AssetEntry* find(std::string_view key) const;
  std::span<const std::uint8_t> compressed(const AssetEntry& entry) const { return {blob + entry.offset, entry.size}; }
  // The inline-script digests of page `key` (empty for other files).
  std::span<const std::string_view> hashes_of_page(std::string_view key) const;
};

// The table linked into this program.
const AssetTable& embedded_assets();

}  // namespace torvanel::host::assets
