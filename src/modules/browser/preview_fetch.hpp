#pragma once
// The local preview fetch: a page served on this machine (localhost, 127.0.0.1 or [::1]),
// fetched by the back end and given a base element carrying its URL, so its relative links,
// scripts, styles and images still resolve against the server that served it. Only loopback
// is ever reached: localhost is pinned to the loopback addresses, every connection is checked
// to be loopback, proxies are not used, and each redirect target is checked again.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::browser {

inline constexpr std::size_t kMaxPreviewBodyBytes = 16 * 1024 * 1024;
inline constexpr int kMaxPreviewRedirects = 10;

struct PreviewFetchOptions {
  // The whole exchange, redirects and body included.
  std::chrono::milliseconds timeout{30000};
};

// The page's HTML with the base element inserted, or the command's error text.
Result<std::string> fetch_local_preview(std::string_view url, const PreviewFetchOptions& options = {});

// `<base href="URL" />` (the URL escaped for an attribute) after the first "<head>", else
// after the first "<HEAD>", else in front of the whole text.
std::string insert_preview_base(std::string_view page, std::string_view url);

// `bytes` decoded from the charset to UTF-8, undecodable bytes replaced; an empty or unknown
// charset reads as UTF-8.
std::string decode_charset(std::string_view bytes, std::string_view charset);

// The charset parameter of a Content-Type value, unquoted, or "".
std::string content_type_charset(std::string_view content_type);

}  // namespace torvanel::browser
