// The preview pane's rules without a window: the URL check, labels, placement, the base
// element and charsets, and the local preview fetch against loopback servers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/fd.hpp"
#include "host/headless/headless_host.hpp"
#include "host/preview_placement.hpp"
#include "modules/browser/preview_fetch.hpp"
#include "modules/browser/webview.hpp"
#include "support/http_server.hpp"

namespace torvanel::browser {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;

TEST(PreviewUrl, OnlyAbsoluteHttpUrlsPassWithTheParsersSerialisation) {
  struct Case {
    std::string input;
    // Errors are compared by their beginning only, so a row can leave out the parser's own
    // wording, as the one with the open bracket does.
    std::string expected;  // the href, or the error text
    bool ok;
  };
  // An address without a scheme is not completed: in "localhost:5173" the part before the colon is
  // read as the scheme and refused. Blanks around the input are dropped first, so a blank input is
  // reported as empty. For a good address the result is the parsed form, with the host in lower
  // case, a slash for a missing path and dot segments resolved: "/a/../b" becomes "/b".
  const Case cases[] = {
      {"localhost:5173", "Unsupported URL scheme: localhost", false},
      {" http://x/ ", "http://x/", true},
      {"\t\n", "URL is empty", false},
      {"", "URL is empty", false},
      {"file:///a", "Unsupported URL scheme: file", false},
      {"http://[::1", "Invalid URL: ", false},
      {"http://LOCALHOST:8080", "http://localhost:8080/", true},
      {"HTTPS://127.0.0.1/a/../b?q=1#f", "https://127.0.0.1/b?q=1#f", true},
      {"/relative", "Invalid URL: relative URL without a base", false},
  };
  for (const auto& c : cases) {
    auto url = parse_preview_url(c.input);
    if (c.ok) {
      ASSERT_TRUE(url) << c.input << ": " << url.error();
      EXPECT_EQ(url->href(), c.expected) << c.input;
    } else {
      ASSERT_FALSE(url) << c.input;
      EXPECT_TRUE(url.error().starts_with(c.expected)) << c.input << ": " << url.error();
    }
  }
}

TEST(PreviewLabel, BlankMeansTheDefaultAndOthersStayUntrimmed) {
  // A missing, an empty and a blank label all give the default. Trimming serves that test alone: "
  // a " keeps its blanks, so it names a different label than "a" would.
  EXPECT_EQ(preview_label_or_default(std::nullopt), "preview-browser");
  EXPECT_EQ(preview_label_or_default(std::string()), "preview-browser");
  EXPECT_EQ(preview_label_or_default(std::string("  \t")), "preview-browser");
  EXPECT_EQ(preview_label_or_default(std::string(" a ")), " a ");
  EXPECT_EQ(preview_label_or_default(std::string("main")), "main");
}

TEST(PreviewPlacement, SizesAreAtLeastOnePixelPositionsNeverNegativeAndTinyViewsHidden) {
  struct Case {
    host::PreviewBounds in;
    std::optional<host::PreviewPlacement> out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Size and visibility are decided separately. A width of 0 is raised to 1 and the view hidden,
  // and a height of 1 is kept but hidden too, while 1.5 is rounded to 2 and shown. A negative
  // position becomes 0 without shrinking the view. Huge sizes stop at 10000000, which keeps them
  // within an int, but NaN and infinity give no placement at all.
  const Case cases[] = {
      {{100, 120, 400, 300, true}, host::PreviewPlacement{100, 120, 400, 300, true}},
      {{100, 120, 400, 300, false}, host::PreviewPlacement{100, 120, 400, 300, false}},
      {{10, 10, 0, 300, true}, host::PreviewPlacement{10, 10, 1, 300, false}},
      {{-5, -7, 50, 50, true}, host::PreviewPlacement{0, 0, 50, 50, true}},
      {{0, 0, 50, 1, true}, host::PreviewPlacement{0, 0, 50, 1, false}},
      {{0, 0, 1.5, 1.5, true}, host::PreviewPlacement{0, 0, 2, 2, true}},
      {{0, 0, 1e300, 50, true}, host::PreviewPlacement{0, 0, 10000000, 50, true}},
      {{std::nan(""), 0, 50, 50, true}, std::nullopt},
      {{0, 0, inf, 50, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = host::place_preview(c.in);
    // Both sides must agree on whether there is a placement before either is read; rows that
    // expect none end at the next line.
    ASSERT_EQ(p.has_value(), c.out.has_value()) << c.in.x << "," << c.in.width;
    if (!p) continue;
    // Tying the members compares all five at once, without needing an equality operator on the
    // placement type.
    EXPECT_EQ(std::tie(p->x, p->y, p->width, p->height, p->shown),
              std::tie(c.out->x, c.out->y, c.out->width, c.out->height, c.out->shown))
        << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
  }
}

TEST(PreviewBase, GoesAfterTheFirstExactHeadTagElseInFront) {
  const std::string base = R"(<base href="http://x/" />)";
  struct Case {
    std::string page;
    std::string expected;
  };
  // The tag must be exactly "<head>" or "<HEAD>"; one with attributes or in mixed case does not
  // count, and the base then goes in front of the whole page. The lower-case form is looked for
  // first, so in "<HEAD>a<head>b" the later tag is the one used. With two equal tags the first
  // gets the base.
  const Case cases[] = {
      {"<!doctype html><head lang=\"en\"><p>", base + "<!doctype html><head lang=\"en\"><p>"},
      {"<Head></Head>", base + "<Head></Head>"},
      {"<HEAD>a<head>b", "<HEAD>a<head>" + base + "b"},
      {"<HEAD>a", "<HEAD>" + base + "a"},
      {"<head>1<head>2", "<head>" + base + "1<head>2"},
      {"plain text", base + "plain text"},
      {"", base},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_preview_base(c.page, "http://x/"), c.expected) << c.page;
  // The address goes into a quoted attribute, so quotes, ampersands and angle brackets are
  // escaped. A bare quote would end the attribute early and turn the rest of the address into
  // markup.
  EXPECT_EQ(insert_preview_base("", R"(http://x/?a=1&b="<>")"),
            R"(<base href="http://x/?a=1&amp;b=&quot;&lt;&gt;&quot;" />)");
}

TEST(PreviewCharset, DeclaredCharsetsDecodeAndBadBytesAreReplaced) {
  // The charset is returned as written, without its quotes and without the parameters after it.
  // The parameter's whole name has to match, so "xcharset" is no charset and gives an empty text.
  EXPECT_EQ(content_type_charset("text/html; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(content_type_charset("text/html;charset=\"utf-8\"; x=y"), "utf-8");
  EXPECT_EQ(content_type_charset("text/html; xcharset=latin1"), "");
  EXPECT_EQ(content_type_charset("text/html"), "");
  // The same byte is read in two ways. As ISO-8859-1 it is an e-acute, two bytes in UTF-8. With no
  // charset the text is taken as UTF-8, where this byte alone is incomplete and becomes the
  // three-byte replacement character.
  EXPECT_EQ(decode_charset("caf\xE9", "ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_charset("caf\xE9", ""), "caf\xEF\xBF\xBD");
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow, and
  // "b" is one of them.
  EXPECT_EQ(decode_charset("a\xFF"
                           "b",
                           "utf-8"),
            "a\xEF\xBF\xBD"
            "b");
  // A sequence cut short at the end.
  EXPECT_EQ(decode_charset("a\x81", "shift_jis"), "a\xEF\xBF\xBD");
  // An unknown charset name is no error, and plain ASCII text comes through unchanged.
  EXPECT_EQ(decode_charset("abc", "no-such-charset"), "abc");
}

// A server that takes connections and never answers.
struct SilentServer {
  // Nothing here accepts. The kernel completes connections from the listen queue by itself, so a
  // client connects successfully and then waits for an answer, which is what tests the time-out of
  // the response and not that of the connection.
  SilentServer() {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd.get(), 8);
    // The address was bound with port 0, so the kernel chose a free port, and it has to be asked
    // which one. The answer is in network byte order, hence the conversion below.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// One answer on [::1], for the IPv6 loopback form (the test servers listen on 127.0.0.1).
struct Ipv6Server {
  Ipv6Server() {
    fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 4) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin6_port);
    if (!ok) return;
    server = std::thread([this] {
      UniqueFd client(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      char buffer[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n<head>six";
      (void)!::write(client.get(), answer.data(), answer.size());
    });
  }
  ~Ipv6Server() {
    ::shutdown(fd.get(), SHUT_RDWR);
    if (server.joinable()) server.join();
  }
  UniqueFd fd;
  bool ok = false;
  std::uint16_t port = 0;
  std::thread server;
};

// With no path the address ends at the port, without a slash, and adding one is left to the URL
// parser.
std::string localhost(std::uint16_t port, const std::string& path = "") {
  return "http://localhost:" + std::to_string(port) + path;
}

TEST(PreviewFetch, AnyStatusIsRewrittenWithTheNormalisedUrlAndItsCharset) {
  // Covers three answers: an error status, a page in another charset and an ordinary page for any
  // other target.
  LoopbackHttpServer server([](const HttpRequest& r) {
    HttpResponse out;
    if (r.target.starts_with("/missing")) {
      out.status = 404;
      out.body = "<head>gone";
    } else if (r.target == "/latin") {
      out.headers["Content-Type"] = "text/html; charset=ISO-8859-1";
      out.body = "<head>caf\xE9";
    } else {
      out.body = "<html><head><title>t</title></head></html>";
    }
    return out;
  });
  const auto port = std::to_string(server.port());
  // The host is in capitals and the path is missing. The base in the result must show the parsed
  // address, in lower case and with its slash, and the server must have been asked for "/".
  auto root = fetch_local_preview("http://LOCALHOST:" + port);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, "<html><head><base href=\"http://localhost:" + port + "/\" /><title>t</title></head></html>");
  EXPECT_EQ(server.requests().at(0).target, "/");

  // A 404 still counts as a page to show, so its body comes back with a base like any other. The
  // ampersand of the query is escaped inside the attribute.
  auto missing = fetch_local_preview("http://127.0.0.1:" + port + "/missing?a=1&b=2");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, "<head><base href=\"http://127.0.0.1:" + port + "/missing?a=1&amp;b=2\" />gone");

  // The one-byte e-acute has to arrive as two bytes of UTF-8, which shows that the charset of the
  // response header reaches the decoder.
  auto latin = fetch_local_preview(localhost(server.port(), "/latin"));
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_TRUE(latin->ends_with("caf\xC3\xA9")) << *latin;
}

TEST(PreviewFetch, OnlyLoopbackHostsAreFetched) {
  // The array starts zeroed and the call is given one byte less than its size, so the name stays
  // terminated even if it is cut short.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  const std::vector<std::string> refused{"http://127.0.0.2/", "http://0.0.0.0:80/", "https://example.com/",
                                         std::string("http://") + name + "/", "http://localhost.:1/"};
  for (const auto& url : refused) {
    auto out = fetch_local_preview(url);
    ASSERT_FALSE(out) << url;
    // The exact text tells a refusal by the host rule from a failed connection, whose message
    // begins differently.
    EXPECT_EQ(out.error(), "preview_fetch_local_html only permits loopback URLs") << url;
  }
  // The scheme is checked before the host, with the same message that parse_preview_url gives.
  EXPECT_EQ(fetch_local_preview("file:///etc/passwd").error(), "Unsupported URL scheme: file");
  // The loopback forms pass the check (nothing listens on these ports).
  const auto idle = std::to_string(testing::unused_loopback_port());
  for (const std::string& url :
       std::vector<std::string>{"https://127.0.0.1:" + idle + "/", "http://[::1]:" + idle + "/"}) {
    // Failure is expected here as well, but with the message of a fetch that was tried: the host
    // rule let the address through and the connection found no listener.
    auto out = fetch_local_preview(url);
    ASSERT_FALSE(out) << url;
    EXPECT_TRUE(out.error().starts_with("Failed to fetch local preview: ")) << out.error();
  }
}

TEST(PreviewFetch, RedirectsStayOnLoopbackAndAreCapped) {
  LoopbackHttpServer server([](const HttpRequest& r) {
    HttpResponse out;
    const std::string& t = r.target;
    // "/hop/n" counts down to "/hop/0", which leads to "/done", so starting at n makes n + 1
    // redirects: "/hop/2" makes three.
    if (t.starts_with("/hop/")) {
      int left = std::stoi(t.substr(5));
      out.status = 302;
      out.headers["Location"] = left == 0 ? "/done" : "/hop/" + std::to_string(left - 1);
    } else if (t == "/to-ip") {
      out.status = 301;
      // The port is cut from the Host header, behind its colon, so the redirect returns to this
      // server under another spelling of the host.
      out.headers["Location"] =
          "http://127.0.0.1:" + r.headers.at("host").substr(r.headers.at("host").find(':') + 1) + "/done";
    } else if (t == "/away") {
      out.status = 307;
      // The same port at an address outside the accepted forms, so the host is what makes this
      // redirect unacceptable.
      out.headers["Location"] =
          "http://127.0.0.2:" + r.headers.at("host").substr(r.headers.at("host").find(':') + 1) + "/done";
    } else {
      out.body = "<head>done";
    }
    return out;
  });
  auto followed = fetch_local_preview(localhost(server.port(), "/to-ip"));
  ASSERT_TRUE(followed) << followed.error();
  // The base is the page that answered, so its relative links resolve as in a browser.
  EXPECT_EQ(*followed, "<head><base href=\"http://127.0.0.1:" + std::to_string(server.port()) + "/done\" />done");
  auto hops = fetch_local_preview(localhost(server.port(), "/hop/2"));
  ASSERT_TRUE(hops) << hops.error();
  EXPECT_EQ(*hops, "<head><base href=\"" + localhost(server.port(), "/done") + "\" />done");

  // Ten redirects are the most that are followed. "/hop/9" makes exactly ten and succeeds,
  // "/hop/10" makes eleven and fails.
  auto ten = fetch_local_preview(localhost(server.port(), "/hop/9"));
  EXPECT_TRUE(ten) << ten.error();
  auto eleven = fetch_local_preview(localhost(server.port(), "/hop/10"));
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("Failed to fetch local preview: ")) << eleven.error();

  const auto before = server.requests().size();
  auto away = fetch_local_preview(localhost(server.port(), "/away"));
  ASSERT_FALSE(away);
  EXPECT_TRUE(away.error().starts_with("Failed to fetch local preview: ")) << away.error();
  // One more request than before is the one for "/away" itself; this server saw nothing further
  // after answering it.
  EXPECT_EQ(server.requests().size(), before + 1);
}

TEST(PreviewFetch, ASilentServerTimesOutAndAHugeBodyIsRefused) {
  SilentServer silent;
  auto start = std::chrono::steady_clock::now();
  // The time-out is shortened to one second for the test. The lower bound below shows that the
  // call really waited and did not fail at once, with 100 ms of tolerance; the upper bound is wide
  // enough for a busy machine.
  auto late = fetch_local_preview(localhost(silent.port), {std::chrono::milliseconds(1000)});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("Failed to fetch local preview: ")) << late.error();
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));

  LoopbackHttpServer huge([](const HttpRequest&) {
    HttpResponse out;
    // 17 MiB is 17825792 bytes, above the limit of 16777216. The headers have arrived by then, so
    // the message speaks of reading the page and not of fetching it.
    out.body.assign(17 * 1024 * 1024, 'x');
    return out;
  });
  auto big = fetch_local_preview(localhost(huge.port()));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Failed to read local preview HTML: body exceeds 16777216 bytes");
}

TEST(PreviewCommands, WithoutWindowsOnlyNavigateAndSnapshotsFail) {
  host::HeadlessHost headless;
  host::AppContext ctx;
  ctx.host = &headless;
  // Builds a new invocation for each command, with the arguments given, and calls the handler
  // directly. The host and the context are passed by address, so they are declared first and
  // outlive each call.
  auto run = [&](const std::string& command, json args, auto fn) {
    host::Invocation inv(command, std::move(args), &ctx, nullptr, "main");
    return fn(inv);
  };
  json bounds = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"visible", true}};
  json nav = bounds;
  // This address passes the URL check, so the missing window is what fails. The bad address after
  // it reports its scheme instead, which shows that the address is checked before the window.
  nav["url"] = "http://localhost:1/";
  EXPECT_EQ(run("preview_webview_navigate", nav, preview_webview_navigate).error(), "preview web views need a window");
  nav["url"] = "localhost:5173";
  EXPECT_EQ(run("preview_webview_navigate", nav, preview_webview_navigate).error(),
            "Unsupported URL scheme: localhost");
  // With no window there is no preview to change, and these commands answer null as a success, so
  // a caller need not know whether a preview exists.
  EXPECT_EQ(run("preview_webview_bounds", bounds, preview_webview_bounds), json(nullptr));
  EXPECT_EQ(run("preview_webview_set_visible", {{"visible", false}}, preview_webview_set_visible), json(nullptr));
  EXPECT_EQ(run("preview_webview_action", {{"action", "Back"}}, preview_webview_action), json(nullptr));
  EXPECT_EQ(run("preview_webview_eval", {{"script", "1"}}, preview_webview_eval), json(nullptr));
  EXPECT_EQ(run("preview_webview_close", json::object(), preview_webview_close), json(nullptr));
  // Arguments are still checked without a window. With only "x" given, the first missing key, "y",
  // is the one named; a value of the wrong type gets a message of its own in the next check.
  EXPECT_EQ(run("preview_webview_bounds", {{"x", 0}}, preview_webview_bounds).error(),
            "command preview_webview_bounds missing required key y");
  EXPECT_TRUE(run("preview_webview_set_visible", {{"visible", "yes"}}, preview_webview_set_visible)
                  .error()
                  .starts_with("invalid args `visible` for command `preview_webview_set_visible`"));
  // One byte over 16 MiB is enough to be refused.
  EXPECT_EQ(
      run("preview_snapshot_store", {{"html", std::string(16 * 1024 * 1024 + 1, 'x')}}, preview_snapshot_store).error(),
      "preview snapshot exceeds 16777216 bytes");
}

}  // namespace
}  // namespace torvanel::browser
