#include "modules/browser/preview_fetch.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/text.hpp"
#include "modules/browser/webview.hpp"
#include "modules/net/url.hpp"

namespace torvanel::browser {

namespace {

constexpr std::string_view kFetchFailed = "Failed to fetch local preview: ";
constexpr std::string_view kReadFailed = "Failed to read local preview HTML: ";

bool is_loopback_url(const net::ParsedUrl& url) {
  return (url.scheme == "http" || url.scheme == "https") &&
         (url.host == "localhost" || url.host == "127.0.0.1" || url.host == "[::1]");
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

http::ClientOptions loopback_client(const net::ParsedUrl& url) {
  http::ClientOptions options;
  options.use_environment_proxy = false;
  options.connect_filter = [](const boost::asio::ip::address& address) { return address.is_loopback(); };
  if (url.host == "localhost")
    options.pins.push_back({"localhost",
                            url.port_or_default(),
                            {boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1")}});
  return options;
}

}  // namespace

std::string insert_preview_base(std::string_view page, std::string_view url) {
  std::string base = fmt::format("<base href=\"{}\" />", html_escape_attribute(url));
  std::string out(page);
  for (std::string_view tag : {"<head>", "<HEAD>"}) {
    if (auto at = out.find(tag); at != std::string::npos) {
      out.insert(at + tag.size(), base);
      return out;
    }
  }
  return base + out;
}

std::string content_type_charset(std::string_view content_type) {
  std::string lower = ascii_lower(content_type);
  std::size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    bool starts_parameter = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (!starts_parameter || i >= lower.size() || lower[i] != '=') {
      at += 7;
      continue;
    }
    std::string_view value = std::string_view(content_type).substr(i + 1);
    value = trim_whitespace(value);
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      return std::string(value.substr(0, value.find('"')));
    }
    return std::string(trim_whitespace(value.substr(0, value.find(';'))));
  }
  return {};
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  std::string name = ascii_lower(charset);
  if (name.empty() || name == "utf-8" || name == "utf8") return utf8_lossy(bytes);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  char buffer[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte that does not decode (or a sequence cut short at the end): one replacement.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return out;
}

Result<std::string> fetch_local_preview(std::string_view text, const PreviewFetchOptions& options) {
  auto url = parse_preview_url(text);
  if (!url) return fail(url.error());
  if (!is_loopback_url(*url)) return fail("preview_fetch_local_html only permits loopback URLs");

  auto deadline = std::make_shared<http::Interruption>();
  deadline->set_deadline(std::chrono::steady_clock::now() + options.timeout);
  http::ScopedInterruption bound(deadline);

  net::ParsedUrl hop = *url;
  std::unique_ptr<http::Response> response;
  for (int redirects = 0;; ++redirects) {
    auto sent = http::send(loopback_client(hop), http::Request{"GET", hop.request_url(), {}, std::nullopt});
    if (!sent) return fail(fmt::format("{}{}", kFetchFailed, sent.error().full_text()));
    response = std::move(*sent);
    if (!is_redirect(response->status())) break;
    auto location = response->header("location");
    if (!location) break;
    auto target = net::resolve_url(hop, *location);
    if (!target)
      return fail(fmt::format("{}invalid redirect location {}: {}", kFetchFailed, *location, target.error()));
    if (!is_loopback_url(*target))
      return fail(fmt::format("{}redirect to {} refused: not a loopback address", kFetchFailed, target->href()));
    if (redirects + 1 > kMaxPreviewRedirects)
      return fail(fmt::format("{}too many redirects (more than {})", kFetchFailed, kMaxPreviewRedirects));
    response.reset();
    hop = std::move(*target);
  }

  auto body = response->read_all(kMaxPreviewBodyBytes);
  if (!body) {
    if (body.error().kind == http::TransportErrorKind::TooLarge)
      return fail(fmt::format("{}body exceeds {} bytes", kReadFailed, kMaxPreviewBodyBytes));
    return fail(fmt::format("{}{}", kReadFailed, body.error().full_text()));
  }
  std::string charset = content_type_charset(response->header("content-type").value_or(""));
  // Relative links resolve against the page that answered, not the one that redirected to it.
  return insert_preview_base(decode_charset(*body, charset), hop.href());
}

}  // namespace torvanel::browser
