// The sign-in's loopback listener over raw sockets, and the pure pieces of the sign-in: the
// server URL's parts, PKCE and state, the form encoding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/process.hpp"
#include "core/sha256.hpp"
#include "modules/mcp/oauth/callback.hpp"
#include "modules/mcp/oauth/sign_in.hpp"

namespace torvanel::mcp::oauth {
namespace {

// Opens an IPv4 connection to the loopback address. The caller must close the descriptor it
// returns; -1 means nothing accepted the connection, which the tests below use as proof that the
// port is closed.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` (nothing when empty) and reads the answer until the listener closes.
std::string send_and_read(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  // This text stands for a refused connection. The tests compare against it once the outcome is
  // settled.
  if (fd < 0) return "connect failed";
  // With MSG_NOSIGNAL, a listener that has already closed its end gives a send error instead of a
  // SIGPIPE that would kill the test process.
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole answer. A listener that never closes
    // ends the loop with whatever has arrived, so the test fails rather than hangs.
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Counts the bytes after the blank line that ends the headers, or 0 when there is none. For
// "A\r\n\r\nxyz" the size is 8 and the separator is at 1, so 8 - 1 - 4 = 3.
std::size_t body_length(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? 0 : answer.size() - end - 4;
}

const std::string kState = "expected-state-S";
// Body sizes in bytes. Both pages come with status 200, so the length is what tells success from
// failure here; a change to either page's text has to be matched in these numbers.
constexpr std::size_t kFailurePage = 322, kSuccessPage = 324;

struct Listener {
  std::uint16_t port = 0;
  std::future<CallbackOutcome> outcome;
};

// The port is read while the descriptor is still held here, since the next step moves it into the
// listener. The checks are EXPECT because gtest's ASSERT macros need a function returning void.
Listener start(OAuthSeams seams = {}) {
  auto fd = open_callback_listener();
  EXPECT_TRUE(fd) << fd.error();
  auto port = callback_port(*fd);
  EXPECT_TRUE(port) << port.error();
  return Listener{*port, spawn_callback_listener(kState, std::move(*fd), std::move(seams))};
}

// Each case runs against a fresh listener and makes its connections one after another. pages[i]
// belongs to targets[i], so the two lists must have equal length.
TEST(OAuthCallback, AnswersAndDecisions) {
  struct Case {
    std::string name;
    std::vector<std::string> targets;  // one connection each; "" sends nothing
    std::vector<std::size_t> pages;    // the body length each connection gets
    CallbackOutcome outcome;
  };
  const std::string S = kState;
  // The two cases with several connections show that a request for another path, or a silent
  // connection, gets the failure page without settling the outcome. In "values decoded", "a%2Fb+c"
  // becomes "a/b c": %2F turns into a slash and the plus into a space.
  const std::vector<Case> cases = {
      {"code and state", {"/callback?code=abc&state=" + S}, {kSuccessPage}, std::string("abc")},
      {"another state", {"/callback?code=abc&state=T"}, {kFailurePage}, fail("sign-in callback state did not match")},
      {"no query", {"/callback"}, {kFailurePage}, fail("sign-in callback state did not match")},
      {"an error wins over the state",
       {"/callback?error=access_denied&state=T"},
       {kFailurePage},
       fail("the vendor refused the sign-in: access_denied")},
      {"state alone", {"/callback?state=" + S}, {kFailurePage}, fail("sign-in callback carried no authorization code")},
      {"the icon first",
       {"/favicon.ico", "/callback?code=c2&state=" + S},
       {kFailurePage, kSuccessPage},
       std::string("c2")},
      {"a longer path counts", {"/callbackx?code=abc&state=" + S}, {kSuccessPage}, std::string("abc")},
      {"values decoded", {"/callback?code=a%2Fb+c&state=" + S}, {kSuccessPage}, std::string("a/b c")},
      {"a lone percent kept", {"/callback?code=50%&state=" + S}, {kSuccessPage}, std::string("50%")},
      {"bad digits kept", {"/callback?code=%zz&state=" + S}, {kSuccessPage}, std::string("%zz")},
      {"the last state counts", {"/callback?state=T&code=x&state=" + S}, {kSuccessPage}, std::string("x")},
      {"the last state counts, other way",
       {"/callback?state=" + S + "&code=x&state=T"},
       {kFailurePage},
       fail("sign-in callback state did not match")},
      {"names are case-sensitive",
       {"/callback?code=x&STATE=" + S},
       {kFailurePage},
       fail("sign-in callback state did not match")},
      {"a name is not decoded",
       {"/callback?code=x&st%61te=" + S},
       {kFailurePage},
       fail("sign-in callback state did not match")},
      {"silent first, then the callback",
       {"", "/callback?code=late&state=" + S},
       {kFailurePage, kSuccessPage},
       std::string("late")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener = start();
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      // An empty target stays an empty request, so nothing is sent and the listener has to answer
      // the silent connection by itself, within the ten-second poll of send_and_read.
      std::string request = c.targets[i].empty() ? "" : "GET " + c.targets[i] + " HTTP/1.1\r\nHost: x\r\n\r\n";
      std::string answer = send_and_read(listener.port, request);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << answer;
      EXPECT_NE(answer.find(fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", c.pages[i])),
                std::string::npos)
          << answer;
      // Compares the bytes really received with the length announced in the header.
      EXPECT_EQ(body_length(answer), c.pages[i]);
    }
    // Checked before get(), which would otherwise block for as long as the listener stayed
    // undecided.
    ASSERT_EQ(listener.outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(listener.outcome.get(), c.outcome);
    // The sign-in is decided: the port is closed.
    EXPECT_EQ(send_and_read(listener.port, "GET /callback HTTP/1.1\r\n\r\n"), "connect failed");
  }
}

TEST(OAuthCallback, TheDeadlineEndsTheSignInAndClosesThePort) {
  OAuthSeams seams;
  // One second lets the deadline pass well inside the ten-second wait below. The expected message
  // still says five minutes, as its wording does not follow this limit.
  seams.callback_limit = std::chrono::seconds(1);
  Listener listener = start(seams);
  ASSERT_EQ(listener.outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(listener.outcome.get(), CallbackOutcome(fail("sign-in timed out after five minutes")));
  EXPECT_EQ(send_and_read(listener.port, "GET /callback?code=x HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST(OAuthSignInPieces, ServerUrlParts) {
  struct Case {
    std::string url, resource, origin, path;
  };
  // The resource keeps an explicit port and the query but loses a trailing slash, while the origin
  // drops the scheme's default port. So ":443" stays in the second case's resource and is gone
  // from its origin.
  const std::vector<Case> cases = {
      {"https://mcp.test:8443/a/b/", "https://mcp.test:8443/a/b", "https://mcp.test:8443", "/a/b"},
      {"https://mcp.test:443/mcp", "https://mcp.test:443/mcp", "https://mcp.test", "/mcp"},
      {"http://127.0.0.1:80/", "http://127.0.0.1:80", "http://127.0.0.1", ""},
      {"https://mcp.test/mcp?x=1#f", "https://mcp.test/mcp?x=1#f", "https://mcp.test", "/mcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = split_server_url(c.url);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->resource, c.resource);
    EXPECT_EQ(parts->origin, c.origin);
    EXPECT_EQ(parts->path, c.path);
  }
  auto mcp = split_server_url("https://mcp.test:8443/mcp/").value();
  // The order matters: the path after the well-known part, then the bare origin, then the
  // well-known part after the path.
  EXPECT_EQ(resource_metadata_urls(mcp),
            (std::vector<std::string>{"https://mcp.test:8443/.well-known/oauth-protected-resource/mcp",
                                      "https://mcp.test:8443/.well-known/oauth-protected-resource",
                                      "https://mcp.test:8443/mcp/.well-known/oauth-protected-resource"}));
  auto root = split_server_url("https://mcp.test/").value();
  auto urls = resource_metadata_urls(root);
  EXPECT_EQ(urls[0], urls[1]);  // an empty path: the same URL twice
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // detail after it free.
  EXPECT_EQ(split_server_url("not a url").error().rfind("invalid MCP url: ", 0), 0u);
  EXPECT_EQ(split_server_url("mailto:someone@mcp.test").error(), "MCP url has no host");
  // A text of nothing but slashes comes back whole instead of being trimmed to empty.
  EXPECT_EQ(resource_indicator("///"), "///");
}

TEST(OAuthSignInPieces, PkceAndState) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto urlsafe = [&](const std::string& t) { return t.find_first_not_of(alphabet) == std::string::npos; };
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // Unpadded base64 carries 6 bits a character: 32 bytes are 256 bits, rounded up to 43
    // characters, and 16 bytes are 128 bits, giving 22. The challenge encodes a 32-byte digest,
    // hence also 43.
    std::string verifier = random_urlsafe_token(32), state = random_urlsafe_token(16);
    std::string challenge = pkce_challenge(verifier);
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(urlsafe(verifier) && urlsafe(challenge) && urlsafe(state))
        << verifier << " " << challenge << " " << state;
    EXPECT_TRUE(seen.insert(verifier).second);
    // Only the first three rounds start the external tools; the rest check just shape and
    // uniqueness.
    if (i > 2) continue;
    // Against OpenSSL's own tool: base64 of the digest, "+/" turned into "-_", no padding.
    ProcessSpec spec;
    // printf %s adds no newline, which would change the digest. The second "sh" fills $0, so the
    // verifier arrives as $1 and is never parsed as shell code.
    spec.argv = {"sh", "-c", "printf %s \"$1\" | openssl dgst -sha256 -binary | base64", "sh", verifier};
    auto out = run_process(spec);
    ASSERT_TRUE(out) << out.error();
    // A 32-byte digest gives 44 base64 characters, the last one "=", so cutting there leaves 43.
    std::string expected = out->out.substr(0, out->out.find_first_of("=\n"));
    for (char& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(challenge, expected);
  }
}

TEST(OAuthSignInPieces, FormEncoding) {
  // Pairs keep their given order, and an empty value still writes its name and "=".
  EXPECT_EQ(form_encode({{"scope", "a b"}, {"redirect_uri", "http://127.0.0.1:5/callback"}, {"x", ""}}),
            "scope=a+b&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&x=");
  // A literal plus must become %2B, or it would read back as a space. The "ü" is escaped as its
  // two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(form_encode({{"k+y", "ü&="}}), "k%2By=%C3%BC%26%3D");
}

}  // namespace
}  // namespace torvanel::mcp::oauth
