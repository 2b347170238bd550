// The network module's URL parser: a URL, then (after a line feed) a reference resolved
// against it. A URL that parses writes out (href) as a text that parses to the same URL and
// writes the same again; so does every resolved reference.
#include "fuzz_support.hpp"
#include "modules/net/url.hpp"

using namespace torvanel::net;

namespace {

bool same(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host_kind == b.host_kind &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void check_round_trip(const ParsedUrl& url) {
  const auto href = url.href();
  auto again = parse_url(href);
  if (!again) {
    std::fprintf(stderr, "href %s does not parse: %s\n", href.c_str(), again.error().c_str());
    FUZZ_CHECK(again.has_value());
  }
  FUZZ_CHECK(same(url, *again));
  FUZZ_CHECK(again->href() == href);
  (void)url.request_url();
  (void)url.host_text();
  (void)url.ip_literal();
  (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvanel::fuzz::Input in(data, size);
  const auto text = in.until('\n');
  const auto reference = in.rest();
  auto url = parse_url(text);
  if (!url) return 0;
  check_round_trip(*url);
  if (auto resolved = resolve_url(*url, reference)) check_round_trip(*resolved);
  return 0;
}
