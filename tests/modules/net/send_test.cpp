// The guarded send against loopback servers: refusals before any connection, the opt-in,
// redirect chains, pinning, retries of transient failures, and the own-cloud shortcut.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "modules/net/guarded_send.hpp"
#include "modules/net/log_capture.hpp"
#include "modules/net/raw_tcp_server.hpp"
#include "modules/net/seams.hpp"
#include "support/http_server.hpp"

namespace torvanel::net {
namespace {

using testing::FakeDns;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LogCapture;
using testing::LoopbackHttpServer;
using testing::RawTcpServer;

HttpResponse ok_text(std::string body) {
  HttpResponse r;
  r.headers["content-type"] = "text/plain";
  r.body = std::move(body);
  return r;
}

// Reads at most 64 MiB. A failed read becomes readable text, so a comparison shows the cause
// instead of dereferencing an empty result.
std::string body_of(http::Response& response) {
  auto body = response.read_all(std::size_t{64} << 20);
  return body ? *body : "<read failed: " + body.error().full_text() + ">";
}

TEST(NetSafeRequest, RefusesBeforeConnectingAndSendsWithTheOptIn) {
  LoopbackHttpServer server([](const HttpRequest&) { return ok_text("hi"); });

  // The metadata address stays refused with the opt-in; nothing is contacted.
  EXPECT_EQ(
      send_safe_request("GET", "http://169.254.169.254/latest/meta-data/", std::nullopt, std::nullopt, true).error(),
      "host not allowed: 169.254.169.254");
  // A private address is refused for want of the opt-in, with a different message from the
  // metadata address, which the opt-in does not unlock.
  EXPECT_EQ(send_safe_request("GET", "http://10.0.0.1/", std::nullopt, std::nullopt, false).error(),
            "host 10.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");

  std::string url = fmt::format("http://127.0.0.1:{}/v1/models", server.port());
  EXPECT_EQ(send_safe_request("GET", url, std::nullopt, std::nullopt, false).error(),
            "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");
  // The server was running and reachable at this address, so an empty list shows that the refusal
  // came before any request.
  EXPECT_TRUE(server.requests().empty());

  // The same URL that was just refused now goes through; the opt-in is what makes the difference.
  // The tab inside the header value must arrive unchanged.
  auto response = send_safe_request("POST", url, HeaderList{{"X-Trace", "t\t1"}}, std::string("{\"a\":1}"), true);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response)->status(), 200);
  EXPECT_EQ(body_of(**response), "hi");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].headers["x-trace"], "t\t1");
  // No header of our own making: no user agent, no form content type, no Expect.
  EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
  // libcurl by itself adds a form content type to a POST with a body, so its absence has to be
  // arranged and is checked here.
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

TEST(NetSafeRequest, MetadataNameInCapitalsIsRefusedBeforeAnyLookup) {
  FakeDns dns;
  // The table would answer with a harmless loopback address, so a check on the address alone would
  // let this through. The refusal has to come from the name, compared without regard to case.
  dns.answers = {{"metadata.google.internal", {"127.0.0.1"}}};
  ScopedNetworkSeams seams({.resolver = dns.resolver()});
  EXPECT_EQ(send_safe_request("GET", "http://METADATA.GOOGLE.INTERNAL/", std::nullopt, std::nullopt, true).error(),
            "host not allowed: metadata.google.internal");
  // The counter is shared between the table and the resolver made from it, so it sees lookups made
  // through the installed copy.
  EXPECT_EQ(*dns.lookups, 0);
}

TEST(NetSafeRequest, RedirectChainsStopAtTheEleventhHop) {
  // /hop/N redirects to /hop/N+1 until N reaches the chain's length.
  auto chain = [](int length) {
    // Captures the length by value, because the handler outlives the call to chain().
    return [length](const HttpRequest& req) {
      // Takes the number after the last slash: "/hop/3" gives 3, and the answer points to
      // "/hop/4".
      int n = std::stoi(req.target.substr(req.target.rfind('/') + 1));
      if (n >= length) return ok_text(fmt::format("end {}", n));
      HttpResponse r;
      r.status = 302;
      r.headers["location"] = fmt::format("/hop/{}", n + 1);
      return r;
    };
  };
  // Ten redirects lead from /hop/0 to /hop/10, which is the longest chain still followed.
  LoopbackHttpServer ten(chain(10));
  auto followed = send_safe_request("GET", ten.url("/hop/0"), std::nullopt, std::nullopt, true);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ((*followed)->status(), 200);
  EXPECT_EQ(body_of(**followed), "end 10");

  LoopbackHttpServer eleven(chain(11));
  auto refused = send_safe_request("GET", eleven.url("/hop/0"), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many redirects");
  // Requests for /hop/0 to /hop/10 make eleven. The last of them is answered with the eleventh
  // redirect, and /hop/11 is never asked for.
  EXPECT_EQ(eleven.requests().size(), 11u);
}

TEST(NetSafeRequest, CrossHostRedirectIsReturnedWithoutTheOptIn) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target == "/same") {
      r.status = 302;
      r.headers["location"] = "/landed";
    } else if (req.target == "/cross") {
      r.status = 302;
      // The port is read back from the Host header, as the handler is written before the server
      // has one: "a.test:4000" gives "4000".
      r.headers["location"] =
          fmt::format("http://b.test:{}/landed", req.headers.at("host").substr(req.headers.at("host").find(':') + 1));
    } else {
      // Names the host without its port, so the body tells which of the two names the client
      // finally used.
      r = ok_text("landed on " + req.headers.at("host").substr(0, req.headers.at("host").find(':')));
    }
    return r;
  });
  FakeDns dns;
  // Both names lead to the same server, so the only thing that differs between the two redirects
  // is the host name.
  dns.answers = {{"a.test", {"127.0.0.1"}}, {"b.test", {"127.0.0.1"}}};
  ScopedNetworkSeams seams(testing::public_loopback(dns));

  auto same =
      send_safe_request("GET", fmt::format("http://a.test:{}/same", server.port()), std::nullopt, std::nullopt, false);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)->status(), 200);
  EXPECT_EQ(body_of(**same), "landed on a.test");

  auto cross =
      send_safe_request("GET", fmt::format("http://a.test:{}/cross", server.port()), std::nullopt, std::nullopt, false);
  ASSERT_TRUE(cross) << cross.error();
  // The redirect that was not followed is handed back as a normal response, not as an error.
  EXPECT_EQ((*cross)->status(), 302);

  // With the opt-in the other name is followed, vetted like a first request.
  auto opted =
      send_safe_request("GET", fmt::format("http://a.test:{}/cross", server.port()), std::nullopt, std::nullopt, true);
  ASSERT_TRUE(opted) << opted.error();
  EXPECT_EQ(body_of(**opted), "landed on b.test");
}

TEST(NetSafeRequest, SecureRedirectsOnlyFollowHttpsOrLoopbackHttp) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    const std::string port = req.headers.at("host").substr(req.headers.at("host").find(':') + 1);
    if (req.target == "/to-clear") {
      r.status = 302;
      r.headers["location"] = fmt::format("http://b.test:{}/landed", port);
    } else if (req.target == "/to-loopback") {
      r.status = 307;
      r.headers["location"] = fmt::format("http://localhost:{}/landed", port);
    } else {
      r = ok_text("landed");
    }
    return r;
  });
  FakeDns dns;
  dns.answers = {{"a.test", {"127.0.0.1"}}, {"b.test", {"127.0.0.1"}}, {"localhost", {"127.0.0.1"}}};
  ScopedNetworkSeams seams({.resolver = dns.resolver()});
  // Builds the client by hand, since the two redirect flags have to be set between building it and
  // executing the request. The vetted addresses of a.test are passed in, which accounts for one
  // lookup per call.
  auto send = [&](const std::string& path) {
    auto url = parse_url(fmt::format("http://a.test:{}{}", server.port(), path)).value();
    auto addresses = resolve_allowed_addrs("a.test", true).value();
    GuardedClient client = build_guarded_client(true, "a.test", addresses, true).value();
    client.secure_redirects_only = true;
    // Turns a refused hop into an error; in the cross-host test above, without this flag, the 302
    // itself came back.
    client.fail_refused_redirects = true;
    return execute(client, build_guarded_request("GET", url, std::nullopt, std::nullopt).value());
  };
  auto clear = send("/to-clear");
  EXPECT_EQ(dns.lookups->load(), 1);  // a.test only: the refused hop is never looked up
  ASSERT_FALSE(clear);
  EXPECT_EQ(
      clear.error().full_text(),
      fmt::format("redirect to http://b.test:{0}/landed refused: http://b.test:{0}/landed is not an https address",
                  server.port()));
  // Plain http is accepted for localhost. b.test has the same address in the table and was still
  // refused, so the exception does not come from what a name resolves to.
  auto loopback = send("/to-loopback");
  ASSERT_TRUE(loopback) << loopback.error().full_text();
  EXPECT_EQ(body_of(**loopback), "landed");
}

TEST(NetSafeRequest, OptInRedirectToANameOnTheMetadataAddressIsRefused) {
  LoopbackHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.status = 307;
    r.headers["location"] = "http://rebind.test/latest/meta-data/";
    return r;
  });
  FakeDns dns;
  // The name looks ordinary and only its address is forbidden, so the redirect target must be
  // resolved and checked even with the opt-in. The error names the host and not the address.
  dns.answers = {{"rebind.test", {"169.254.169.254"}}};
  ScopedNetworkSeams seams({.resolver = dns.resolver()});
  auto r = send_safe_request("GET", server.url("/"), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "host not allowed: rebind.test");
}

TEST(NetSafeRequest, ConnectsOnlyToThePinnedAddresses) {
  // Echoes the Host header, which must still carry the name and port of the URL although the
  // connection goes to a vetted address.
  LoopbackHttpServer server([](const HttpRequest& req) { return ok_text(req.headers.at("host")); });
  // The system resolver knows nothing of this name: only the vetted answer can reach the server.
  FakeDns dns;
  dns.answers = {{"pinned.test", {"127.0.0.1"}}};
  ScopedNetworkSeams seams({.resolver = dns.resolver()});
  auto r =
      send_safe_request("GET", fmt::format("http://pinned.test:{}/", server.port()), std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(body_of(**r), fmt::format("pinned.test:{}", server.port()));
  // One lookup serves both the check and the connection. A second one could return a different
  // address from the one that was checked.
  EXPECT_EQ(*dns.lookups, 1);
}

TEST(NetSafeRequest, RetriesResetConnectionsWithWarnings) {
  RawTcpServer server([](int fd, int index) {
    // Waits for the whole request head before the reset, so the failure hits a request already
    // sent and not the connecting.
    RawTcpServer::read_head(fd);
    // Connections 0 and 1 are reset and connection 2 gets the answer, so exactly two retries are
    // needed.
    if (index < 2) return RawTcpServer::reset(fd);
    RawTcpServer::answer_and_close(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthird");
  });
  // Must exist before the send, as it holds only lines logged during its lifetime.
  LogCapture logs;
  std::string url = fmt::format("http://127.0.0.1:{}/retry?key=hidden", server.port());
  auto r = send_safe_request("GET", url, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(body_of(**r), "third");
  EXPECT_EQ(server.connections(), 3);
  auto warnings = logs.containing("[send_safe_request] req.send() failed");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("(attempt 1/2)"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("(attempt 2/2)"), std::string::npos) << warnings[1];
  // The first letter is left out so that both "Connection reset" and "connection reset" match.
  EXPECT_NE(warnings[0].find("onnection reset"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("hidden"), std::string::npos) << "the query must not reach the log";
}

TEST(NetSafeRequest, ThreeResetsReturnTheLastFailure) {
  RawTcpServer server([](int fd, int) {
    RawTcpServer::read_head(fd);
    RawTcpServer::reset(fd);
  });
  LogCapture logs;
  auto r =
      send_safe_request("GET", fmt::format("http://127.0.0.1:{}/", server.port()), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_transient_error(r.error())) << r.error();
  EXPECT_EQ(server.connections(), 3);
  // Three attempts but two warnings: the last failure is returned to the caller and not logged as
  // another retry.
  EXPECT_EQ(logs.containing("[send_safe_request]").size(), 2u);
}

TEST(NetSafeRequest, TlsFailureIsNotRetried) {
  // The peer answers a TLS hello with plain HTTP: the handshake fails.
  RawTcpServer server(
      [](int fd, int) { RawTcpServer::answer_and_close(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); });
  LogCapture logs;
  auto r =
      send_safe_request("GET", fmt::format("https://127.0.0.1:{}/", server.port()), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(is_transient_error(r.error())) << r.error();
  // A single connection shows that no second attempt was made; a retry would have been counted by
  // the listener.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(logs.containing("[send_safe_request]").empty());
}

TEST(NetSafeRequest, OwnCloudHostSkipsResolutionWithoutTheOptIn) {
  LoopbackHttpServer server([](const HttpRequest&) { return ok_text("cloud"); });
  FakeDns dns;
  dns.answers = {{"localhost", {"127.0.0.1"}}};
  net::NetworkSeams s;
  s.resolver = dns.resolver();
  // Makes the loopback server's own name count as the cloud domain, so the shortcut can be tested
  // without leaving the machine.
  s.cloud_domain = "localhost";
  ScopedNetworkSeams seams(s);
  std::string url = fmt::format("http://localhost:{}/", server.port());
  auto r = send_safe_request("GET", url, std::nullopt, std::nullopt, false);
  // A loopback host without the opt-in would normally be refused, so success here can only come
  // from the shortcut.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(body_of(**r), "cloud");
  EXPECT_EQ(*dns.lookups, 0);
  // With the opt-in it goes through the resolution like any host.
  ASSERT_TRUE(send_safe_request("GET", url, std::nullopt, std::nullopt, true));
  // The count goes from 0 to 1, so this lookup belongs to the second send alone.
  EXPECT_EQ(*dns.lookups, 1);
}

}  // namespace
}  // namespace torvanel::net
