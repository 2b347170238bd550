// URL vetting, address classes, resolution verdicts, header vetting and the redirect policy.
// Nothing here opens a connection: names resolve through a fake table.
#include <gtest/gtest.h>

#include "modules/net/guard.hpp"
#include "modules/net/guarded_send.hpp"
#include "modules/net/seams.hpp"

namespace torvanel::net {
namespace {

using testing::FakeDns;

IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

TEST(NetClassifyIp, FollowsTheClassTableInOrder) {
  struct Case {
    const char* address;
    IpClass expected;
  };
  const Case cases[] = {
      {"169.254.169.254", IpClass::Blocked},
      {"169.254.0.1", IpClass::Blocked},
      {"224.0.0.1", IpClass::Loopback},
      {"239.255.255.255", IpClass::Loopback},
      {"0.0.0.0", IpClass::Loopback},
      {"255.255.255.255", IpClass::Loopback},
      {"127.0.0.1", IpClass::Loopback},
      {"127.8.9.10", IpClass::Loopback},
      {"10.1.2.3", IpClass::Private},
      {"100.64.0.1", IpClass::Private},
      {"100.127.255.255", IpClass::Private},
      {"100.128.0.1", IpClass::Public},
      {"172.16.0.1", IpClass::Private},
      {"172.31.255.255", IpClass::Private},
      {"172.32.0.1", IpClass::Public},
      {"192.168.1.1", IpClass::Private},
      {"198.18.0.1", IpClass::Private},
      {"198.19.255.255", IpClass::Private},
      {"198.20.0.1", IpClass::Public},
      {"0.0.0.1", IpClass::Public},
      {"8.8.8.8", IpClass::Public},
      {"203.0.113.10", IpClass::Public},
      {"::", IpClass::Loopback},
      {"::1", IpClass::Loopback},
      {"ff02::1", IpClass::Loopback},
      {"fd00:ec2::254", IpClass::Blocked},
      {"fe80::1", IpClass::Blocked},
      {"febf::1", IpClass::Blocked},
      {"fc00::1", IpClass::Private},
      {"fd12::1", IpClass::Private},
      {"::ffff:169.254.169.254", IpClass::Blocked},
      {"::ffff:127.0.0.1", IpClass::Loopback},
      {"::ffff:8.8.8.8", IpClass::Public},
      {"2001:db8::1", IpClass::Public},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_ip(ip(c.address)), c.expected)
        << c.address << " gave " << ip_class_name(classify_ip(ip(c.address)));
}

TEST(NetValidateOutboundUrl, RefusesWithTheTextsOfEachCheck) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://example.com/file", "scheme not allowed: ftp"},
      {"file:///etc/passwd", "scheme not allowed: file"},
      {"javascript:alert(1)", "scheme not allowed: javascript"},
      {"http://user@example.com/", "userinfo in url is not allowed"},
      {"http://user:secret@example.com/", "userinfo in url is not allowed"},
      {"https://:secret@example.com/", "userinfo in url is not allowed"},
      {"http://METADATA.GOOGLE.INTERNAL/computeMetadata/v1/", "host not allowed: metadata.google.internal"},
      {"http://Metadata/", "host not allowed: metadata"},
      {"http://metadata.azure.com/", "host not allowed: metadata.azure.com"},
      {"not a url", "invalid url: relative URL without a base"},
      {"http://", "invalid url: empty host"},
      {"http://example.com:99999/", "invalid url: invalid port number"},
      {"http://[::1/", "invalid url: invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid url: invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    auto r = validate_outbound_url(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST(NetValidateOutboundUrl, NormalisesHostsLikeABrowser) {
  struct Case {
    const char* url;
    const char* host;
    HostKind kind;
    const char* href;
  };
  const Case cases[] = {
      {"http://2130706433:11434/v1", "127.0.0.1", HostKind::Ipv4, "http://127.0.0.1:11434/v1"},
      {"http://0x7f.1/", "127.0.0.1", HostKind::Ipv4, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "127.0.0.1", HostKind::Ipv4, "http://127.0.0.1/"},
      {"HTTPS://Example.COM:443/a/./b/../c?x=1#frag", "example.com", HostKind::Domain,
       "https://example.com/a/c?x=1#frag"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]", HostKind::Ipv6, "http://[::1]:8080/"},
      {"http://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example", HostKind::Domain, "http://xn--bcher-kva.example/"},
      {"  http://example.com/a b\n", "example.com", HostKind::Domain, "http://example.com/a%20b"},
      {"http:\\\\example.com\\x", "example.com", HostKind::Domain, "http://example.com/x"},
      {"http://metadata.google.internal./", "metadata.google.internal.", HostKind::Domain,
       "http://metadata.google.internal./"},
  };
  for (const auto& c : cases) {
    auto r = validate_outbound_url(c.url);
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->host_kind, c.kind) << c.url;
    EXPECT_EQ(r->href(), c.href) << c.url;
  }
  EXPECT_EQ(classify_ip(*validate_outbound_url("http://2130706433/")->ip_literal()), IpClass::Loopback);
}

TEST(NetResolveUrl, ResolvesRedirectTargetsAgainstTheLastUrl) {
  auto base = *parse_url("https://a.example/x/y?q=1");
  EXPECT_EQ(resolve_url(base, "/root")->href(), "https://a.example/root");
  // Other schemes come back as written (a refused redirect names its target).
  EXPECT_EQ(resolve_url(base, "file:///etc/passwd")->href(), "file:///etc/passwd");
  EXPECT_EQ(resolve_url(base, "z")->href(), "https://a.example/x/z");
  EXPECT_EQ(resolve_url(base, "../up")->href(), "https://a.example/up");
  EXPECT_EQ(resolve_url(base, "?r=2")->href(), "https://a.example/x/y?r=2");
  EXPECT_EQ(resolve_url(base, "//b.example/p")->href(), "https://b.example/p");
  EXPECT_EQ(resolve_url(base, "http://c.example:8080/")->href(), "http://c.example:8080/");
}

TEST(NetResolveAllowedAddrs, FoldsTheClassesOfEveryAnswer) {
  FakeDns dns;
  dns.answers = {{"mixed.test", {"8.8.8.8", "10.0.0.5"}},
                 {"dual.test", {"2001:db8::1", "8.8.4.4", "::1", "127.0.0.1"}},
                 {"linklocal.test", {"10.0.0.1", "169.254.1.1"}},
                 {"linklocal-first.test", {"169.254.1.1", "10.0.0.1"}},
                 {"metadata.google.internal.", {"169.254.169.254"}},
                 {"empty.test", {}}};
  ScopedNetworkSeams seams({.resolver = dns.resolver()});

  EXPECT_EQ(resolve_allowed_addrs("mixed.test", false).error(),
            "host mixed.test resolves to a private/loopback address; this endpoint requires explicit opt-in");
  auto opted = resolve_allowed_addrs("mixed.test", true);
  ASSERT_TRUE(opted);
  EXPECT_EQ(opted->size(), 2u);

  // With the opt-in every address is pinned, IPv4 before IPv6, resolver order within each.
  auto dual = resolve_allowed_addrs("dual.test", true);
  ASSERT_TRUE(dual);
  std::vector<std::string> order;
  for (const auto& a : *dual) order.push_back(a.to_string());
  EXPECT_EQ(order, (std::vector<std::string>{"8.8.4.4", "127.0.0.1", "2001:db8::1", "::1"}));

  EXPECT_EQ(resolve_allowed_addrs("linklocal.test", true).error(), "host not allowed: linklocal.test");
  EXPECT_EQ(resolve_allowed_addrs("linklocal-first.test", false).error(), "host not allowed: linklocal-first.test");
  EXPECT_EQ(resolve_allowed_addrs("metadata.google.internal.", true).error(),
            "host not allowed: metadata.google.internal.");
  EXPECT_EQ(resolve_allowed_addrs("empty.test", true).error(), "dns: no addresses");
  EXPECT_EQ(resolve_allowed_addrs("unknown.test", true).error(), "dns: Name or service not known");

  // Literals are their own answer: no lookup.
  int before = *dns.lookups;
  EXPECT_EQ(resolve_allowed_addrs("169.254.169.254", true).error(), "host not allowed: 169.254.169.254");
  EXPECT_EQ(resolve_allowed_addrs("127.0.0.1", false).error(),
            "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");
  EXPECT_TRUE(resolve_allowed_addrs("::1", true));
  EXPECT_EQ(*dns.lookups, before);
}

TEST(NetBuildGuardedRequest, VetsCallerHeadersInOrder) {
  auto url = *validate_outbound_url("http://example.com/");
  struct Case {
    std::string name;
    std::string value;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"Host", "evil", "header not allowed: Host"},
      {"HOST", "evil", "header not allowed: HOST"},
      {"Content-Length", "5", "header not allowed: Content-Length"},
      {"content-LENGTH", "5", "header not allowed: content-LENGTH"},
      {"Transfer-Encoding", "chunked", "header not allowed: Transfer-Encoding"},
      {"Expect", "100-continue", "header not allowed: Expect"},
      {"Proxy-Authorization", "x", "header not allowed: Proxy-Authorization"},
      {"X-Inject", "a\r\nHost: evil", "header value contains control bytes: X-Inject"},
      {"X-Inject", "a\nb", "header value contains control bytes: X-Inject"},
      {"X-Nul", std::string("a\0b", 3), "header value contains control bytes: X-Nul"},
      {"Bad Name", "v", "invalid HTTP header name"},
      {"X-Bell", "a\x07", "failed to parse header value"},
      {"X-Del", "a\x7F", "failed to parse header value"},
      {"X-Tab", "a\tb", nullptr},
      {"X-High", "caf\xC3\xA9", nullptr},
  };
  for (const auto& c : cases) {
    auto r = build_guarded_request("GET", url, HeaderList{{c.name, c.value}}, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
    }
  }
  // The forbidden name wins over a bad value; a later duplicate replaces the earlier value.
  EXPECT_EQ(build_guarded_request("GET", url, HeaderList{{"Connection", "a\r\n"}}, std::nullopt).error(),
            "header not allowed: Connection");
  auto dup = build_guarded_request("POST", url, HeaderList{{"X-A", "1"}, {"x-a", "2"}}, std::string("body"));
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->headers.size(), 1u);
  EXPECT_EQ(dup->headers[0].name, "x-a");
  EXPECT_EQ(dup->headers[0].value, "2");
  EXPECT_EQ(build_guarded_request("GE T", url, std::nullopt, std::nullopt).error(), "invalid HTTP method");
  EXPECT_TRUE(build_guarded_request("get", url, std::nullopt, std::nullopt));  // case kept, still a token
}

TEST(NetRedirectPolicy, DecidesEachHop) {
  auto u = [](const char* text) { return *parse_url(text); };
  std::vector<ParsedUrl> one{u("http://a.test/")};
  struct Case {
    const char* target;
    bool allow_private;
    RedirectAction expected;
  };
  const Case cases[] = {
      {"http://a.test/next", false, RedirectAction::Follow},   {"http://b.test/", false, RedirectAction::Stop},
      {"http://b.test/", true, RedirectAction::Follow},        {"ftp://a.test/", true, RedirectAction::Stop},
      {"http://u:p@a.test/", true, RedirectAction::Stop},      {"http://metadata/", true, RedirectAction::Stop},
      {"http://8.8.8.8/", false, RedirectAction::Follow},      {"http://127.0.0.1/", false, RedirectAction::Stop},
      {"http://127.0.0.1/", true, RedirectAction::Follow},     {"http://[::1]/", false, RedirectAction::Stop},
      {"http://169.254.169.254/", true, RedirectAction::Stop}, {"http://[fe80::1]/", true, RedirectAction::Stop},
  };
  for (const auto& c : cases) {
    auto r = guarded_redirect_policy(c.allow_private, u(c.target), one);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(*r, c.expected) << c.target << " opt-in " << c.allow_private;
  }
  std::vector<ParsedUrl> ten(10, u("http://a.test/"));
  EXPECT_TRUE(guarded_redirect_policy(true, u("http://a.test/"), ten));
  std::vector<ParsedUrl> eleven(11, u("http://a.test/"));
  EXPECT_EQ(guarded_redirect_policy(true, u("http://a.test/"), eleven).error(), "too many redirects");
}

TEST(NetTransientErrors, MatchesTheMarkersWithoutCase) {
  EXPECT_TRUE(is_transient_error("Failure when receiving data from the peer: Recv failure: Connection reset by peer"));
  EXPECT_TRUE(is_transient_error("Timeout was reached: Connection timed out after 10001 milliseconds"));
  EXPECT_TRUE(is_transient_error("os error 10054"));
  EXPECT_TRUE(is_transient_error("SSL_read: unexpected EOF while reading"));
  EXPECT_TRUE(is_transient_error("Send failure: Broken pipe"));
  EXPECT_FALSE(is_transient_error("SSL peer certificate or SSH remote key was not OK: self-signed certificate"));
  EXPECT_FALSE(is_transient_error("Couldn't connect to server: Connection refused"));
  EXPECT_FALSE(is_transient_error("too many redirects"));
}

TEST(NetUrlForLog, HidesTheQuery) {
  EXPECT_EQ(url_for_log("https://x.test/v1/models?key=secret&a=b"), "https://x.test/v1/models?\u2026");
  EXPECT_EQ(url_for_log("https://x.test/v1/models"), "https://x.test/v1/models");
}

}  // namespace
}  // namespace torvanel::net
