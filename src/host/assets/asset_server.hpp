#pragma once
// Answers a request of the page's scheme from the asset table: the lookup with its fallbacks
// to the page, the content type, and the content-security policy on HTML responses.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "host/assets/asset_table.hpp"

namespace torvanel::host::assets {

struct AssetResponse {
  int status = 200;
  std::string key;  // the table entry that answered
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `path` is the URL's path, percent-decoded. Tries the path, then path + ".html", then
// path + "/index.html", then "index.html" (with a debug log line). Fails only when not even
// the page is in the table (or an entry does not decompress).
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path);

// The content type of a file name by its extension.
std::string_view content_type_for(std::string_view name);

// Brotli-decompresses one entry.
Result<std::string> decompress_entry(const AssetTable& table, const AssetEntry& entry);

}  // namespace torvanel::host::assets
