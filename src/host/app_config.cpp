/*
 * Builds the launch window's description, the page's security policy and the app's own URLs from
 * constants. The functions keep no state and can be called in any order. app_url and is_app_url
 * rest on the same origin constant, so a URL made by the first is recognised by the second.
 */
#include "host/app_config.hpp"

#include <array>

#include <fmt/format.h>

namespace torvanel::host {

namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;
};

// The Windows shell's plain-HTTP origins become the Linux host's real ones: the command
// channel is the page's own origin, the local-file protocol is "asset://localhost".
constexpr std::array<Directive, 12> kPolicy{{
    {"default-src", "'self'"},
    {"script-src", "'self' 'wasm-unsafe-eval'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob: https: asset: asset://localhost"},
    {"media-src", "'self' asset: asset://localhost blob:"},
    {"font-src", "'self' data:"},
    {"connect-src",
     "'self' torvanel://localhost https: wss: http://localhost:* http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:*"},
    {"frame-src", "'self' http: https: asset: asset://localhost torvanel-preview:"},
    {"worker-src", "'self' blob:"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"form-action", "'self'"},
}};

}  // namespace

WindowSpec main_window_spec() {
  WindowSpec spec;
  // This label is also what the plugin access check matches against its window patterns; a label
  // outside them would lose the window every plugin operation.
  spec.label = "main";
  spec.title = std::string(kProductName);
  spec.page = "index.html";
  spec.size = {800, 600};
  spec.visible = true;
  spec.decorated = false;
  spec.transparent = true;
  spec.resizable = true;
  spec.focused = true;
  return spec;
}

// Digests are copied in as they are, so they must arrive with their quotes, as 'sha256-<base64>'.
// With both spans empty the fixed policy comes out unchanged.
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes) {
  std::string out;
  for (const auto& d : kPolicy) {
    if (!out.empty()) out += "; ";
    out.append(d.name).append(" ").append(d.sources);
    if (d.name == "script-src") {
      for (auto h : script_hashes) out.append(" ").append(h);
      for (auto h : page_hashes) out.append(" ").append(h);
    }
  }
  return out;
}

std::string app_url(std::string_view page) {
  std::string_view p = page;
  while (p.starts_with('/')) p.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, p);
}

bool is_app_url(std::string_view url) {
  return url.starts_with(kAppOrigin) && (url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/');
}

}  // namespace torvanel::host
