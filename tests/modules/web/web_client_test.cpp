// The vetted web client and the fetch commands. Loopback is refused by design here, so the
// tests that reach a server make 127.0.0.1 count as public through the network seams; the
// refusals run with the real classes.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "host/headless/headless_host.hpp"
#include "modules/net/seams.hpp"
#include "modules/web/commands.hpp"
#include "modules/web/fetch.hpp"
#include "modules/web/web_client.hpp"
#include "support/command_call.hpp"
#include "support/http_server.hpp"

namespace torvanel::web {
namespace {

using testing::FakeDns;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;

// The placeholder takes the host as the url names it, not the address it resolved to. The pointer
// is not a constant expression, so the uses below wrap it in fmt::runtime.
const char* kLoopbackText = "host {} resolves to a private/loopback address; refusing to fetch it";

TEST(WebClient, RefusesEveryNonPublicHostBeforeConnecting) {
  // A real listener that would answer any request, so that the empty request list at the end
  // proves that nothing was sent.
  LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  FakeDns dns;
  // One non-public address is enough to refuse a host, even beside a public one such as 8.8.8.8.
  // The two link-local names hold the same pair in opposite order: the link-local address decides
  // the error text wherever it stands in the list.
  dns.answers = {{"loop.test", {"127.0.0.1"}},
                 {"mixed.test", {"8.8.8.8", "192.168.1.2"}},
                 {"linklocal.test", {"10.0.0.1", "169.254.10.10"}},
                 {"linklocal-first.test", {"169.254.10.10", "10.0.0.1"}},
                 {"v6loop.test", {"::1"}}};
  net::ScopedNetworkSeams seams({.resolver = dns.resolver()});
  struct Case {
    std::string url;
    std::string error;
  };
  // An IPv6 literal is named without its brackets in the error. The metadata host has no entry in
  // the fake resolver, yet it gets "host not allowed" and not the dns error of nowhere.test: the
  // name alone is enough to refuse it.
  const Case cases[] = {
      {server.url("/"), fmt::format(fmt::runtime(kLoopbackText), "127.0.0.1")},
      {fmt::format("http://[::1]:{}/", server.port()), fmt::format(fmt::runtime(kLoopbackText), "::1")},
      {fmt::format("http://loop.test:{}/", server.port()), fmt::format(fmt::runtime(kLoopbackText), "loop.test")},
      {"http://v6loop.test/", fmt::format(fmt::runtime(kLoopbackText), "v6loop.test")},
      {"http://mixed.test/", fmt::format(fmt::runtime(kLoopbackText), "mixed.test")},
      {"http://linklocal.test/", "host not allowed: linklocal.test"},
      {"http://linklocal-first.test/", "host not allowed: linklocal-first.test"},
      {"http://169.254.169.254/", "host not allowed: 169.254.169.254"},
      {"http://metadata.google.internal/", "host not allowed: metadata.google.internal"},
      {"http://nowhere.test/", "dns: Name or service not known"},
      {"ftp://example.com/", "scheme not allowed: ftp"},
  };
  for (const auto& c : cases) {
    auto r = open_vetted_client(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(WebClient, KeepsTheResolverOrderOfPublicAddresses) {
  FakeDns dns;
  // The repeated address is deliberate: the list must come back with all three entries, neither
  // sorted nor made unique.
  dns.answers = {{"dual.test", {"2001:db8::1", "8.8.8.8", "8.8.8.8"}}};
  net::ScopedNetworkSeams seams({.resolver = dns.resolver()});
  auto addresses = resolve_public_addrs("dual.test");
  ASSERT_TRUE(addresses);
  ASSERT_EQ(addresses->size(), 3u);
  EXPECT_TRUE((*addresses)[0].is_v6());
  EXPECT_EQ(resolve_public_addrs("8.8.4.4")->size(), 1u);
  EXPECT_EQ(*dns.lookups, 1);
}

// A loopback server standing in for public pages at page.test and other.test.
struct PublicSite {
  LoopbackHttpServer server;
  FakeDns dns;
  // Declared last and so destroyed first: the seams are gone before the resolver and the server
  // they lead to.
  std::unique_ptr<net::ScopedNetworkSeams> seams;

  explicit PublicSite(LoopbackHttpServer::Handler handler) : server(std::move(handler)) {
    dns.answers = {{"page.test", {"127.0.0.1"}}, {"other.test", {"127.0.0.1"}}};
    seams = std::make_unique<net::ScopedNetworkSeams>(testing::public_loopback(dns));
  }
  // Both names lead to the same server and port, so a handler can tell them apart only by the Host
  // header.
  std::string url(const std::string& host, const std::string& path) const {
    return fmt::format("http://{}:{}{}", host, server.port(), path);
  }
};

TEST(WebClient, FollowsOnlySameHostRedirectsWithTheBrowserAgent) {
  PublicSite site([](const HttpRequest& req) {
    HttpResponse r;
    // The port comes from the request's own Host header ("page.test:4567" gives "4567"), so the
    // handler needs no reference to the server.
    std::string port = req.headers.at("host").substr(req.headers.at("host").find(':') + 1);
    if (req.target == "/same") {
      r.status = 301;
      r.headers["location"] = "/page";
    } else if (req.target == "/cross") {
      r.status = 302;
      r.headers["location"] = "http://other.test:" + port + "/page";
      r.body = "<p>moved</p>";
    } else {
      r.body = "<title>Page</title><p>agent: " + req.headers.at("user-agent") + "</p>";
    }
    return r;
  });
  auto same = fetch_page_as_markdown(site.url("page.test", "/same"), std::nullopt);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->title, std::optional<std::string>("Page"));
  // The page echoes the User-Agent it received, so this checks the header sent after the redirect.
  // The title is reported apart and is not part of the content.
  EXPECT_EQ(same->content, std::string("agent: ") + std::string(kBrowserUserAgent));

  // Another host name is not followed: the 3xx page itself is converted.
  auto cross = fetch_page_as_markdown(site.url("page.test", "/cross"), std::nullopt);
  ASSERT_TRUE(cross) << cross.error();
  EXPECT_EQ(cross->content, "moved");
  // "other.test" is 10 characters long, so the comparison leaves out the port that follows it.
  for (const auto& req : site.server.requests()) EXPECT_NE(req.headers.at("host").substr(0, 10), "other.test");
}

TEST(WebFetchHtml, TheBaseIsThePageThatAnswered) {
  PublicSite site([](const HttpRequest& req) {
    HttpResponse r;
    std::string port = req.headers.at("host").substr(req.headers.at("host").find(':') + 1);
    if (req.target == "/old") {
      r.status = 301;
      r.headers["location"] = "/docs/";
    } else if (req.target == "/docs/") {
      r.status = 302;
      // A relative target without a leading slash is resolved against the page that sent it: from
      // "/docs/" it leads to "/docs/guide/intro.html?v=2". Resolved against the first url, "/old",
      // it would lose the "docs" folder.
      r.headers["location"] = "guide/intro.html?v=2";
    } else if (req.target == "/cross") {
      r.status = 302;
      r.headers["location"] = "http://other.test:" + port + "/page";
      r.body = "<head></head><p>moved</p>";
    } else {
      r.body = "<html><head></head><body><a href=\"next.html\">next</a></body></html>";
    }
    return r;
  });
  struct Case {
    const char* asked;
    std::string base;
  };
  const Case cases[] = {
      // Two hops, the second relative to the first's folder.
      {"/old", site.url("page.test", "/docs/guide/intro.html?v=2")},
      {"/page", site.url("page.test", "/page")},
      // A redirect the client does not follow leaves the page it answered with.
      {"/cross", site.url("page.test", "/cross")},
  };
  for (const auto& c : cases) {
    auto html = fetch_page_html(site.url("page.test", c.asked));
    ASSERT_TRUE(html) << c.asked << ": " << html.error();
    // The search text joins the head tag and the base element, so it checks the place of the
    // insertion as well as the address.
    EXPECT_NE(html->find("<head><base href=\"" + c.base + "\" />"), std::string::npos) << c.asked << ": " << *html;
  }
}

TEST(WebFetchCommands, FetchThroughTheVettedClient) {
  PublicSite site([](const HttpRequest& req) {
    HttpResponse r;
    r.status = req.target == "/missing" ? 404 : 200;
    // The long page has no title and an upper-case HEAD tag, which the null title and the base
    // element checks below rely on.
    r.body = req.target == "/missing" ? "<html><head><title>Not Found</title></head><body><h1>Gone</h1></body></html>"
                                      : "<html><HEAD></HEAD><body><p>" + std::string(3000, 'x') + "</p></body></html>";
    return r;
  });
  host::HeadlessHost host;
  host::AppContext ctx;
  ctx.host = &host;
  // The two commands are called directly, without the dispatcher. Their results are turned into
  // ordered_json, which keeps the keys in the order they were written; the exact text compared
  // below has "title" before "byte_length".
  auto call = [&](auto fn, const char* name, json args) -> Result<ordered_json> {
    auto r = fn(host::Invocation(name, std::move(args), &ctx, nullptr));
    if (!r) return fail(r.error());
    return ordered_json(*r);
  };

  // An HTTP 404 is no error for this command: the error page is converted like any other, and "#
  // Gone" is 6 bytes.
  auto missing = call(web_fetch, "web_fetch", {{"url", site.url("page.test", "/missing")}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(dump_json(*missing), R"({"content":"# Gone","title":"Not Found","byte_length":6})");
  EXPECT_EQ((*missing)["content"], "# Gone");
  EXPECT_EQ((*missing)["title"], "Not Found");
  EXPECT_EQ((*missing)["byte_length"], 6);

  // An explicit null means no limit, just like a missing maxLength.
  auto whole = call(web_fetch, "web_fetch", {{"url", site.url("page.test", "/long")}, {"maxLength", nullptr}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["byte_length"], 3000);
  EXPECT_TRUE((*whole)["title"].is_null());

  auto cut = call(web_fetch, "web_fetch", {{"url", site.url("page.test", "/long")}, {"maxLength", 10}});
  ASSERT_TRUE(cut) << cut.error();
  // The limit applies to the page text only: 10 bytes of it are kept and the 39 bytes of the
  // truncation marker come on top.
  EXPECT_EQ((*cut)["byte_length"], 49);

  // A negative limit is rejected as an argument, with a message that names the key and the
  // command; it is not taken as zero or as no limit.
  EXPECT_EQ(call(web_fetch, "web_fetch", {{"url", site.url("page.test", "/")}, {"maxLength", -1}}).error(),
            "invalid args `maxLength` for command `web_fetch`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(call(web_fetch_html, "web_fetch_html", json::object()).error(),
            "command web_fetch_html missing required key url");

  std::string url = site.url("page.test", "/long");
  auto html = call(web_fetch_html, "web_fetch_html", {{"url", url}});
  ASSERT_TRUE(html) << html.error();
  EXPECT_TRUE(html->get<std::string>().starts_with("<html><HEAD><base href=\"" + url + "\" /></HEAD>"));
}

// Both commands as the dispatcher calls them, against pages at page.test.
struct WebCommands {
  host::HeadlessHost host;
  host::AppContext ctx;
  // ctx keeps a pointer to the host member of this same object, so the object has to stay in place
  // while commands run.
  WebCommands() { ctx.host = &host; }
  // The command is looked up by name in kWebCommands and gets the url as its only argument.
  Result<json> run(const char* name, const std::string& url) {
    return testing::call_command(kWebCommands, name, {{"url", url}}, ctx);
  }
};

TEST(WebFetchCommands, ARefusedRedirectIsAnErrorNamingIt) {
  PublicSite site([](const HttpRequest& req) {
    HttpResponse r;
    r.status = 302;
    if (req.target == "/private") r.headers["location"] = "http://10.1.2.3/admin?token=secret";
    else if (req.target == "/loopback") r.headers["location"] = "http://[::1]:9/";
    else if (req.target == "/metadata") r.headers["location"] = "http://169.254.169.254/latest";
    else if (req.target == "/scheme") r.headers["location"] = "file:///etc/passwd#top";
    return r;
  });
  struct Case {
    const char* path;
    const char* error;
  };
  // The error shows the target with its query replaced by an ellipsis, so "token=secret" does not
  // end up in the message, while a fragment such as "#top" is kept. The reason after "refused:"
  // depends on the target: its address, a host that is not allowed, or its scheme.
  const Case cases[] = {
      {"/private", "redirect to http://10.1.2.3/admin?\u2026 refused: host 10.1.2.3 is a private/loopback address"},
      {"/loopback", "redirect to http://[::1]:9/ refused: host ::1 is a private/loopback address"},
      {"/metadata", "redirect to http://169.254.169.254/latest refused: host not allowed: 169.254.169.254"},
      {"/scheme", "redirect to file:///etc/passwd#top refused: scheme not allowed: file"},
  };
  WebCommands commands;
  for (const auto& c : cases) {
    // Both commands must give the same text, so a change to one of them alone fails here.
    for (const char* command : {"web_fetch", "web_fetch_html"}) {
      auto r = commands.run(command, site.url("page.test", c.path));
      ASSERT_FALSE(r) << command << " " << c.path << ": " << dump_json(*r);
      EXPECT_EQ(r.error(), c.error) << command;
    }
  }
}

TEST(WebFetchCommands, AnEndlessPageIsRefusedAtTheCap) {
  PublicSite site([](const HttpRequest&) {
    HttpResponse r;
    r.endless_chunk = "<p>" + std::string(64 * 1024, 'x') + "</p>";
    return r;
  });
  WebCommands commands;
  for (const char* command : {"web_fetch", "web_fetch_html"}) {
    auto r = commands.run(command, site.url("page.test", "/"));
    ASSERT_FALSE(r) << command;
    // A page over the cap is an error, not a shortened page: truncation with the marker is for
    // maxLength only.
    EXPECT_EQ(r.error(), fmt::format("the response body is larger than {} bytes", kMaxPageBytes));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, hence the factor 1024; the bound is 256 MiB. The figure is the
  // peak of the whole process so far, so memory used by tests that ran earlier in it counts too.
  EXPECT_LT(static_cast<std::size_t>(usage.ru_maxrss) * 1024, std::size_t{256} << 20);
}

}  // namespace
}  // namespace torvanel::web
