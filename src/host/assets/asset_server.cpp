/*
 * Turns a URL path into a complete response: it finds a table entry, decompresses it and derives
 * the type and headers from the entry that was found. An unknown path is answered with the main
 * page, still with status 200, so the response's key is what tells which entry was served. Nothing
 * is cached; each request decompresses its entry again.
 */
#include "host/assets/asset_server.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>

#include "core/log.hpp"
#include "host/app_config.hpp"

namespace torvanel::host::assets {

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kContentTypes{
    TypeByExtension{".html", "text/html"},        TypeByExtension{".js", "text/javascript"},
    TypeByExtension{".mjs", "text/javascript"},   TypeByExtension{".css", "text/css"},
    TypeByExtension{".wasm", "application/wasm"}, TypeByExtension{".json", "application/json"},
    TypeByExtension{".map", "application/json"},  TypeByExtension{".woff2", "font/woff2"},
    TypeByExtension{".woff", "font/woff"},        TypeByExtension{".ttf", "font/ttf"},
    TypeByExtension{".otf", "font/otf"},          TypeByExtension{".png", "image/png"},
    TypeByExtension{".svg", "image/svg+xml"},     TypeByExtension{".ico", "image/x-icon"},
    TypeByExtension{".webp", "image/webp"},       TypeByExtension{".jpg", "image/jpeg"},
    TypeByExtension{".jpeg", "image/jpeg"},       TypeByExtension{".gif", "image/gif"},
    TypeByExtension{".txt", "text/plain"},        TypeByExtension{".data", "application/octet-stream"},
};

}  // namespace

// Extensions are compared whole, with their dot and case, and anything unlisted is served as plain
// bytes.
std::string_view content_type_for(std::string_view name) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // The last dot counts only behind the last slash. In "/assets/v1.2/LICENSE" the dot is at 10 and
  // the slash at 12, so the file has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto ext = name.substr(dot);
    for (const auto& t : kContentTypes)
      if (t.extension == ext) return t.type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress_entry(const AssetTable& table, const AssetEntry& entry) {
  std::string out(entry.plain_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t decoded = out.size();
  auto bytes = table.compressed(entry);
  auto rc = BrotliDecoderDecompress(bytes.size(), bytes.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // The length is compared as well, because a stream that ends early decodes successfully and
  // would leave zero bytes at the end of the body.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size)
    return fail(fmt::format("asset {} does not decompress", entry.key));
  return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path) {
  std::string_view trimmed = path;
  if (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  // The name is kept without its slash so that each candidate key below can be built alike:
  // "settings" is tried as "/settings", "/settings.html" and "/settings/index.html".
  std::string name = trimmed.empty() ? std::string("index.html") : std::string(trimmed);

  const AssetEntry* entry = table.find("/" + name);
  if (!entry) entry = table.find("/" + name + ".html");
  if (!entry) entry = table.find("/" + name + "/index.html");
  if (!entry) {
    log::get("torvanel_lib::host::assets")->debug("Asset `{}` not found; fallback to index.html", name);
    entry = table.find("/index.html");
  }
  // Reached only when the table lacks even the main page, as in a build without the embedded page.
  if (!entry) return fail(fmt::format("asset not found: {}", name));

  AssetResponse response;
  response.key = std::string(entry->key);
  response.body = TRY(decompress_entry(table, *entry));
  // The type follows the entry's key, not the requested path: "/settings" answered by
  // "/index.html" becomes text/html and so also gets the policy, with that page's digests.
  response.content_type = std::string(content_type_for(entry->key));
  if (response.content_type == "text/html")
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(table.script_hashes, table.hashes_of_page(entry->key)));
  return response;
}

}  // namespace torvanel::host::assets
