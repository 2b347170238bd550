// MCP OAuth against a loopback authorization server and a real gnome-keyring on a private
// session bus: discovery, registration, the browser step (curl following the redirect), the
// code exchange, refresh and sign-out; what a server's metadata may not make the sign-in do;
// and the end-to-end road to a protected SDK server.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "modules/mcp/http_peer.hpp"
#include "modules/mcp/oauth/commands.hpp"
#include "modules/mcp/oauth/sign_in.hpp"
#include "modules/mcp/oauth/tokens.hpp"
#include "modules/mcp/oauth_fixture.hpp"
#include "modules/mcp/registry/commands.hpp"
#include "modules/mcp/registry/registry.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/log_capture.hpp"
#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "platform/support/desktop_services.hpp"
#include "support/command_call.hpp"

namespace torvanel::mcp::oauth {
namespace {

using testing::AuthServer;
using testing::CurlOpener;
using testing::json_answer;
using testing::Pairs;
using ::torvanel::testing::HttpRequest;
using ::torvanel::testing::HttpResponse;

// Keeps order and repeats, so a comparison with a literal list also checks the order in which the
// pairs were sent.
std::vector<std::string> names_of(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

using TokenAnswer = Result<std::optional<std::string>>;
// some() and none() build the whole Result type, so EXPECT_EQ can compare an answer directly.
// none() is a success that holds no token, which is not the same as a failure.
TokenAnswer some(std::string token) { return std::optional<std::string>(std::move(token)); }
TokenAnswer none() { return std::optional<std::string>(); }

// Reads the keyring directly, past the OAuth code, so a test sees the exact bytes written. The
// outer value() expects the keyring to answer, so nullopt means that the account has no entry.
std::optional<std::string> stored(const std::string& server) {
  return secrets::keyring_get_secret(secrets::kBackEndOnlyService, server).value();
}

// Gives each test its own OAuth state with a fake clock and curl in place of the browser. The
// keyring is shared by the whole suite, so tests are kept apart by account name alone.
class OAuthTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, because every test and even the fixture's
  // destructor talks to the keyring.
  static void SetUpTestSuite() { ::torvanel::testing::session_bus().start_keyring(); }

  // The state is registered in ctx_ through the same shared pointer the helpers use, so a sign-in
  // made through a command and a direct call to token() work on one state and one clock.
  OAuthTest() {
    state_->seams.open_url = opener_.fn();
    // Reads clock_ at each call instead of copying it, so a test that moves the clock changes what
    // the next token request sees. The lambda holds this, and clock_ is declared before state_, so
    // it is destroyed after it.
    state_->seams.now_secs = [this] { return clock_.load(); };
    state_->seams.callback_limit = std::chrono::seconds(30);
    (void)ctx_.states.manage(state_);
    (void)ctx_.states.manage(std::make_shared<McpRegistry>());
  }
  // The keyring outlives the fixture, so the entry is removed here even when an ASSERT ended the
  // test early. The result is dropped because a test may have signed out already, which is no
  // failure either.
  ~OAuthTest() override { (void)oauth_sign_out(server()); }

  // The keyring account of this test.
  std::string server(std::string_view suffix = "") const {
    // The running test's name, for instance "Refresh", is the account. It needs a current test,
    // which exists from the fixture's constructor to its destructor.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
  }
  // An empty name stands for the test's own account, here and in token().
  Status sign_in(const std::string& url, const std::string& name = "") {
    return oauth_connect(*state_, name.empty() ? server() : name, url);
  }
  // Not a plain read: when the stored expiry is 60 seconds away or nearer, this call sends a
  // refresh request and rewrites the record.
  Result<std::optional<std::string>> token(const std::string& name = "") {
    return oauth_access_token(*state_, name.empty() ? server() : name);
  }

  ::torvanel::testing::TempHome home_;
  // Stands still unless a test moves it, so expiries can be compared exactly, as now + 3600. It is
  // atomic because ConcurrentCallsRefreshOnce reads it from two threads.
  std::atomic<std::uint64_t> clock_{1'800'000'000};
  std::shared_ptr<McpOAuthState> state_ = std::make_shared<McpOAuthState>();
  CurlOpener opener_;
  host::AppContext ctx_;
};

TEST_F(OAuthTest, DiscoveryRegistrationAndTheExchange) {
  // One sign-in against a fresh server. An error may contain "<origin>", which the loop replaces,
  // since the server's address is known only once it runs. An empty first_paths skips the
  // comparison of paths.
  struct Case {
    std::string name;
    std::function<void(AuthServer&)> setup;
    std::string mcp_path = "/mcp";
    std::string error;                     // empty: the sign-in succeeds
    std::vector<std::string> first_paths;  // the first requests' paths (queries cut)
    // Runs after the sign-in with the page address that was opened, or with an empty string if
    // none was.
    std::function<void(AuthServer&, const std::string& opened)> check = nullptr;
  };
  const std::string prm = "/.well-known/oauth-protected-resource";
  // The trailing underscore is there because asm is a C++ keyword.
  const std::string asm_ = "/.well-known/oauth-authorization-server";
  const std::vector<Case> cases = {
      {"404 then an object naming an issuer with a path",
       [&](AuthServer& as) {
         // A refusal of the address made for the path "/mcp" is not final: the same document is
         // asked for next without the path.
         as.route(prm + "/mcp", [](const HttpRequest&) { return HttpResponse{404, {}, "{}"}; });
         as.route(prm, [&as](const HttpRequest&) {
           // Only the first entry is used, and its closing slash is cut before the metadata path
           // is appended: "/tenant/" leads to "/tenant/.well-known/oauth-authorization-server".
           return json_answer(200, {{"authorization_servers", {as.origin() + "/tenant/", "ignored"}}});
         });
         as.route("/tenant" + asm_, [&as](const HttpRequest&) {
           json m = as.default_metadata();
           // Written without the slash that the resource metadata carries. The issuer check must
           // treat both forms as equal for this case to pass.
           m["issuer"] = as.origin() + "/tenant";
           return json_answer(200, m);
         });
       },
       "/mcp",
       "",
       {prm + "/mcp", prm, "/tenant" + asm_, "/register", "/authorize", "/token"}},
      {"a 200 array: the origin is the issuer",
       [&](AuthServer& as) {
         // A 200 ends the search even if the body is of no use, so the plain document is not asked
         // for, unlike after the 404 above. The server's own origin then serves as the issuer.
         as.route(prm + "/mcp", [](const HttpRequest&) { return json_answer(200, json::array({1})); });
       },
       "/mcp",
       "",
       {prm + "/mcp", asm_, "/register", "/authorize", "/token"}},
      {"no authorization_servers, and the OpenID document as fallback",
       [&](AuthServer& as) {
         as.route(prm + "/mcp", [](const HttpRequest&) { return json_answer(200, {{"resource", "x"}}); });
         // A server error on the first metadata document counts like a missing one, and the search
         // goes on to the OpenID address.
         as.route(asm_, [](const HttpRequest&) { return HttpResponse{500, {}, ""}; });
         as.route("/.well-known/openid-configuration",
                  [&as](const HttpRequest&) { return json_answer(200, as.default_metadata()); });
       },
       "/mcp",
       "",
       {prm + "/mcp", asm_, "/.well-known/openid-configuration", "/register", "/authorize", "/token"}},
      {"an empty path asks the same URL twice, then the resource",
       [&](AuthServer&) {},
       "/",
       "",
       {prm, prm, "/" + prm.substr(1), asm_, "/register"}},
      {"no metadata anywhere",
       [&](AuthServer& as) { as.route(asm_, [](const HttpRequest&) {
                               // Only this document is turned off by hand. The expected paths show
                               // that the OpenID address is still tried before the sign-in gives
                               // up.
                               return HttpResponse{404, {}, ""};
                             }); },
       "/mcp",
       "<origin> does not publish OAuth metadata, so this server cannot be signed in to",
       {prm + "/mcp", prm, "/mcp" + prm, asm_, "/.well-known/openid-configuration"}},
      {"scopes a, 1, b and an endpoint with a query",
       [&](AuthServer& as) {
         json m = as.default_metadata();
         // The number is skipped and the two texts are joined by a space, which the query writes
         // as a plus: scope=a+b.
         m["scopes_supported"] = {"a", 1, "b"};
         // The endpoint brings its own query, so the sign-in's pairs must be joined with "&" and
         // not with a second "?".
         m["authorization_endpoint"] = as.origin() + "/authorize?tenant=x";
         as.set_metadata(m);
       },
       "/mcp",
       "",
       {},
       [](AuthServer& as, const std::string& opened) {
         EXPECT_NE(opened.find("/authorize?tenant=x&response_type=code&client_id="), std::string::npos) << opened;
         EXPECT_TRUE(opened.ends_with("&scope=a+b")) << opened;
         // The server's decoded view of the same address: the endpoint's own pair first, then the
         // sign-in's pairs in a fixed order with scope last.
         EXPECT_EQ(names_of(as.authorize_queries().at(0)),
                   (std::vector<std::string>{"tenant", "response_type", "client_id", "redirect_uri", "code_challenge",
                                             "code_challenge_method", "state", "resource", "scope"}));
       }},
      {"no scopes: no scope pair",
       [&](AuthServer&) {},
       "/mcp",
       "",
       {},
       [](AuthServer& as, const std::string& opened) {
         EXPECT_EQ(opened.find("scope="), std::string::npos);
         EXPECT_EQ(names_of(as.authorize_queries().at(0)),
                   (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "code_challenge",
                                             "code_challenge_method", "state", "resource"}));
         // Without a client secret the exchange ends with resource. The case with a secret below
         // shows where the extra pair goes.
         EXPECT_EQ(names_of(as.token_forms().at(0)),
                   (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier",
                                             "resource"}));
       }},
      {"no registration endpoint",
       [&](AuthServer& as) {
         json m = as.default_metadata();
         // Without this endpoint no client id can be had, so the sign-in stops right after the
         // metadata, before any page is opened.
         m.erase("registration_endpoint");
         as.set_metadata(m);
       },
       "/mcp",
       "this authorization server requires a pre-registered client",
       {prm + "/mcp", prm, "/mcp" + prm, asm_}},
      {"registration refused",
       [&](AuthServer& as) {
         as.route("/register", [](const HttpRequest&) {
           // The body's error code becomes the detail at the end of the message, after the HTTP
           // status.
           return json_answer(400, {{"error", "invalid_client_metadata"}});
         });
       },
       "/mcp",
       "client registration was refused (HTTP 400 Bad Request): invalid_client_metadata",
       {prm + "/mcp", prm, "/mcp" + prm, asm_, "/register"}},
      {"registration without a client id",
       [&](AuthServer& as) {
         // A success status is not enough: a client_id that is a number counts as no client id.
         as.route("/register", [](const HttpRequest&) { return json_answer(201, {{"client_id", 5}}); });
       },
       "/mcp",
       "client registration returned no client id",
       {}},
      {"a client secret travels last and is stored",
       [&](AuthServer& as) { as.issue_client_secret("tv-client-secret-xyz"); },
       "/mcp",
       "",
       {},
       [](AuthServer& as, const std::string&) {
         auto form = as.token_forms().at(0);
         // back() checks the position as well as the value, because the secret has to be the last
         // pair of the form.
         EXPECT_EQ(form.back(), (std::pair<std::string, std::string>{"client_secret", "tv-client-secret-xyz"}));
       }},
  };
  // The server is new for each case, but the opener and the keyring account are shared, so the
  // loop counts opened pages from a mark and signs out at its end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServer as;
    c.setup(as);
    const std::string url = as.url(c.mcp_path);
    // Has to be set before the sign-in. The indicator is derived from the URL by the same function
    // the product uses; ATrailingSlash below pins its result with a literal instead.
    as.expect_resource(resource_indicator(url));
    // The opener's list grows over all cases, so only the difference tells whether this case
    // opened a page.
    const std::size_t opened_before = opener_.urls().size();
    auto result = sign_in(url);
    // Lets the curl runs of this case end while its server is still there to answer them.
    opener_.wait_all();
    std::string error = c.error;
    // 8 is the length of "<origin>". Only the first occurrence is replaced, which is enough for
    // the one message that has it.
    if (auto at = error.find("<origin>"); at != std::string::npos) error.replace(at, 8, as.origin());
    if (error.empty()) {
      ASSERT_TRUE(result) << result.error();
      auto record = parse_json(stored(server()).value()).value();
      // The record keeps the URL as it was given. What goes out in requests is the indicator
      // derived from it.
      EXPECT_EQ(record["resource"], url);
      // A default json() is null, which is what the record holds when registration gave no secret.
      EXPECT_EQ(record["client_secret"], c.name.starts_with("a client secret") ? json("tv-client-secret-xyz") : json());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), error);
      // Each failure in the table happens before the browser step, so the user is never sent to a
      // page for a sign-in that cannot finish.
      EXPECT_EQ(opener_.urls().size(), opened_before);
    }
    if (!c.first_paths.empty()) {
      auto targets = as.targets();
      std::vector<std::string> paths;
      // Takes just as many requests as the case lists, so later ones are not compared. If fewer
      // arrived, the shorter list fails the comparison below.
      for (std::size_t i = 0; i < targets.size() && paths.size() < c.first_paths.size(); ++i)
        paths.push_back(targets[i].substr(0, targets[i].find('?')));
      EXPECT_EQ(paths, c.first_paths);
    }
    // The last address belongs to this case only if the count grew. Otherwise it would be a page
    // left over from an earlier case.
    if (c.check) c.check(as, opener_.urls().size() > opened_before ? opener_.urls().back() : "");
    (void)oauth_sign_out(server());
  }
}

// Each case changes one field of metadata that would otherwise work, and expects the sign-in to
// stop at once: no page opened and no request after the metadata itself.
TEST_F(OAuthTest, MetadataCannotSteerTheSignIn) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string error;
  };
  // One message covers every scheme but https. Clear-text http is refused here for the host
  // auth.test, while the loopback server of these tests is itself reached over plain http.
  const std::string page_error = "bad authorization endpoint: it is not an https address";
  const std::vector<Case> cases = {
      {"file", [](json& m) { m["authorization_endpoint"] = "file:///x"; }, page_error},
      {"javascript", [](json& m) { m["authorization_endpoint"] = "javascript:alert(1)"; }, page_error},
      {"an app's scheme", [](json& m) { m["authorization_endpoint"] = "myapp://x"; }, page_error},
      {"clear text", [](json& m) { m["authorization_endpoint"] = "http://auth.test/"; }, page_error},
      {"another issuer", [](json& m) { m["issuer"] = "http://127.0.0.1:1/other"; },
       "authorization server metadata names another issuer: http://127.0.0.1:1/other"},
      {"no issuer", [](json& m) { m.erase("issuer"); }, "authorization server metadata names another issuer: (none)"},
      {"a clear-text token endpoint", [](json& m) { m["token_endpoint"] = "http://auth.test/token"; },
       "http://auth.test/token is not an https address"},
      {"a clear-text registration endpoint", [](json& m) { m["registration_endpoint"] = "http://auth.test/register"; },
       "http://auth.test/register is not an https address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServer as;
    json m = as.default_metadata();
    m["issuer"] = as.origin() + "/";  // a trailing "/" on either side is no difference
    // Runs after the issuer is set above, so that the cases that replace or erase the issuer have
    // the last word.
    c.edit(m);
    as.set_metadata(m);
    auto result = sign_in(as.url("/mcp"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // The opener is never reset between cases, which is fine here because no case may open a page
    // at all.
    EXPECT_TRUE(opener_.urls().empty());
    // Nothing after the metadata: no registration, no token request.
    auto targets = as.targets();
    // Fatal, because back() on an empty list below would be undefined.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), "/.well-known/oauth-authorization-server");
  }
}

// Replaces name resolution to show two things: a public URL cannot lead to a private address, and
// a redirect during discovery is held to the same limits as the first address.
TEST_F(OAuthTest, TheNetworkGuardHoldsForOAuthRequests) {
  std::vector<std::string> asked;
  // The resolver may be called from another thread than the test's, so the list is locked both
  // there and when it is read at the end.
  std::mutex asked_mutex;
  net::NetworkSeams seams;
  seams.resolver = [&](const std::string& host) -> Result<std::vector<net::IpAddress>> {
    std::lock_guard lock(asked_mutex);
    asked.push_back(host);
    // mcp.test gets a private address and every other name gets loopback. That makes "localhost"
    // below reach the test server, and it would do the same for elsewhere.test if that name were
    // ever looked up.
    if (host == "mcp.test") return std::vector<net::IpAddress>{boost::asio::ip::make_address("10.0.0.5")};
    return std::vector<net::IpAddress>{boost::asio::ip::make_address("127.0.0.1")};
  };
  // Declared after the list and its mutex, which the resolver holds by reference, so the resolver
  // is withdrawn before they are destroyed.
  net::ScopedNetworkSeams scoped(seams);

  // A public MCP URL whose name is a private address: nothing is fetched from it.
  auto result = sign_in("https://mcp.test/mcp");
  ASSERT_FALSE(result);
  // The blocked fetches count as missing documents, so the user reads the same message as for a
  // server without metadata.
  EXPECT_EQ(result.error(), "https://mcp.test does not publish OAuth metadata, so this server cannot be signed in to");
  EXPECT_TRUE(opener_.urls().empty());

  // A redirect of the discovery to a clear-text host is not followed.
  AuthServer as;
  // The refused redirect is treated like a missing document, which moves discovery on to the
  // address without the path, routed below.
  as.route("/.well-known/oauth-protected-resource/mcp", [](const HttpRequest&) {
    return HttpResponse{302, {{"Location", "http://elsewhere.test/prm"}}, ""};
  });
  // One to plain http on a loopback host is followed.
  as.route("/.well-known/oauth-protected-resource", [&as](const HttpRequest&) {
    return HttpResponse{302, {{"Location", "http://localhost:" + std::to_string(as.port()) + "/moved"}}, ""};
  });
  as.route("/moved", [&as](const HttpRequest&) {
    return json_answer(200, {{"authorization_servers", {as.origin()}}});
  });
  as.expect_resource(as.url("/mcp"));
  ASSERT_TRUE(sign_in(as.url("/mcp")));
  auto targets = as.targets();
  // Proves that the sign-in went through the second redirect and did not merely fall back to the
  // origin as issuer.
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/moved"), targets.end());
  std::lock_guard lock(asked_mutex);
  // Zero lookups means that the redirect was turned down by its address alone, before any name was
  // resolved.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "elsewhere.test"), 0);
}

// Runs every case on one server and one account. Each case stores a record, asks for the token
// once, then compares the answer, the requests sent and the stored bytes.
TEST_F(OAuthTest, Refresh) {
  AuthServer as;
  const std::string resource = as.url("/mcp");
  as.expect_resource(resource);
  const std::uint64_t now = clock_.load();
  // A complete record in which only the expiry varies. nullopt stands for a token that does not
  // expire.
  auto record = [&](std::optional<std::uint64_t> expires_at) {
    OAuthTokens t;
    t.access_token = "tv-access-old";
    t.refresh_token = "tv-refresh-old";
    t.expires_at = expires_at;
    t.token_endpoint = as.url("/token");
    t.client_id = "client-9";
    t.resource = resource;
    return t;
  };
  struct Case {
    std::string name;
    OAuthTokens tokens;
    std::function<void()> setup = nullptr;
    // The default expects the old token back. A null answer has two meanings: with refreshed set,
    // any new token will do, because the server makes up its value; without it, the answer must
    // really be null.
    Result<std::optional<std::string>> answer = std::optional<std::string>("tv-access-old");
    bool refreshed = false;  // a request reached the token endpoint
    bool kept = true;        // the stored record is unchanged
    // Gets the record as stored after the call and the last form the token endpoint noted.
    std::function<void(const OAuthTokens&, const Pairs&)> check = nullptr;
    bool public_loopback = false;  // the guard takes loopback for a public address
  };
  // Starts 10 seconds before expiry, inside the 60 second window, so a refresh is due. With its
  // refresh token or endpoint removed the record cannot be renewed, and the answer is null while
  // the record stays.
  auto without = [&](auto change) {
    OAuthTokens t = record(now + 10);
    change(t);
    return t;
  };
  // Returns a setup function, not a route. The response is copied into both lambdas because the
  // parameter is gone by the time a case runs.
  auto token_route = [&](HttpResponse response) {
    return [&as, response] { as.route("/token", [response](const HttpRequest&) { return response; }); };
  };
  std::vector<Case> cases = {
      {"61 s ahead: not yet", record(now + 61)},
      {"null expiry: never", record(std::nullopt)},
      {"60 s ahead: refreshed", record(now + 60), [&] { as.accept_refresh_token("tv-refresh-old"); }, std::nullopt,
       true, false,
       [&](const OAuthTokens& t, const Pairs& form) {
         // Compares the pairs in order. There is no client_secret pair, since the record has none.
         EXPECT_EQ(form, (Pairs{{"grant_type", "refresh_token"},
                                {"refresh_token", "tv-refresh-old"},
                                {"client_id", "client-9"},
                                {"resource", resource}}));
         EXPECT_TRUE(t.access_token.starts_with("tv-access-"));
         // The server hands out a new refresh token with each refresh, and the record must keep
         // the new one, not the one just used.
         EXPECT_NE(t.refresh_token, "tv-refresh-old");
         EXPECT_EQ(t.expires_at, now + 3600);
         EXPECT_EQ(t.token_endpoint, as.url("/token"));
         EXPECT_EQ(t.resource, resource);
       }},
      {"no refresh token", without([](OAuthTokens& t) { t.refresh_token.reset(); }), nullptr, std::nullopt},
      {"no token endpoint", without([](OAuthTokens& t) { t.token_endpoint.reset(); }), nullptr, std::nullopt},
      {"the answer has no refresh token", record(now),
       token_route(json_answer(200, {{"access_token", "tv-access-new"}, {"expires_in", "3600"}})),
       std::optional<std::string>("tv-access-new"), true, false,
       [&](const OAuthTokens& t, const Pairs&) {
         // When the answer names no new refresh token, the old one stays valid and must be kept,
         // or the next refresh would have nothing to send.
         EXPECT_EQ(t.refresh_token, "tv-refresh-old");
         EXPECT_EQ(t.expires_at, std::nullopt);  // a lifetime given as text is none
       }},
      {"null client id, secret and resource", without([&](OAuthTokens& t) {
         // With no client id the form still carries the pair, with an empty value, while the pair
         // for a missing resource is left out.
         t.client_id.reset();
         t.resource.reset();
         t.expires_at = now;
       }),
       [&] {
         as.expect_resource("");
         as.route("/token", [&as](const HttpRequest& r) {
           // Checked inside the handler, with a non-fatal EXPECT, so the request is still answered
           // if the form differs.
           EXPECT_EQ(testing::read_form(r.body),
                     (Pairs{{"grant_type", "refresh_token"}, {"refresh_token", "tv-refresh-old"}, {"client_id", ""}}));
           return json_answer(200, {{"access_token", "tv-access-new"}});
         });
       },
       std::optional<std::string>("tv-access-new"), true, false,
       [&](const OAuthTokens& t, const Pairs&) {
         // The empty text sent in the form must not find its way into the record: null stays null.
         EXPECT_EQ(t.client_id, std::nullopt);
         EXPECT_EQ(t.resource, std::nullopt);
         // Puts back the expectation that the setup changed, because later cases on the same
         // server send the resource again.
         as.expect_resource(resource);
       },
       true},
      // Without a resource nothing says the server is local: the guard keeps to public addresses.
      {"no resource, a loopback endpoint", without([&](OAuthTokens& t) {
         t.resource.reset();
         t.expires_at = now;
       }),
       nullptr,
       fail("token request failed: host 127.0.0.1 resolves to a private/loopback address; this endpoint requires "
            "explicit opt-in"),
       false},
      {"a secret and a resource with its slash", without([&](OAuthTokens& t) {
         t.client_secret = "tv-secret";
         // The slash is stored as given but cut in the request, so the form below shows the
         // resource without it and the record keeps it.
         t.resource = resource + "/";
         t.expires_at = now;
       }),
       [&] { as.accept_refresh_token("tv-refresh-old"); }, std::nullopt, true, false,
       [&](const OAuthTokens& t, const Pairs& form) {
         EXPECT_EQ(form, (Pairs{{"grant_type", "refresh_token"},
                                {"refresh_token", "tv-refresh-old"},
                                {"client_id", "client-9"},
                                {"resource", resource},
                                {"client_secret", "tv-secret"}}));
         EXPECT_EQ(t.resource, resource + "/");
         EXPECT_EQ(t.client_secret, "tv-secret");
       }},
      {"invalid_grant", record(now), [&] { as.accept_refresh_token("another"); },
       fail("token exchange was refused (HTTP 400 Bad Request): invalid_grant"), true},
      {"an unknown status with a description", record(now),
       token_route(json_answer(499, {{"error", "e"}, {"error_description", "slow down"}})),
       fail("token exchange was refused (HTTP 499 <unknown status code>): slow down"), true},
      {"a refusal without detail", record(now), token_route(json_answer(401, {{"error", 1}})),
       fail("token exchange was refused (HTTP 401 Unauthorized): no detail"), true},
      {"no access token", record(now), token_route(json_answer(200, {{"token", "x"}})),
       fail("token response carried no access token"), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the handler an earlier case may have left, before this case's setup installs its
    // own. Without it, a fixed answer would leak into cases that count on the server's own
    // behaviour.
    as.route("/token", nullptr);
    if (c.setup) c.setup();
    // Optional, so that the replaced guard applies to this one pass of the loop and ends with it.
    std::optional<net::ScopedNetworkSeams> seams;
    // Calls every address public. A record without a resource gets no exemption for loopback, so
    // the test server would be out of reach otherwise.
    if (c.public_loopback)
      seams.emplace(
          net::NetworkSeams{nullptr, [](const net::IpAddress&) { return net::IpClass::Public; }, std::nullopt});
    ASSERT_TRUE(store_oauth_tokens(server(), c.tokens));
    // Kept as raw text, so that "unchanged" below means byte for byte.
    const std::string before = stored(server()).value();
    // The sum grows if either log gets an entry, so it does not matter which of them notes a
    // request when a case has replaced the route.
    const std::size_t forms_before = as.token_forms().size() + as.requests().size();
    auto answer = token(server());
    const bool refreshed = as.token_forms().size() + as.requests().size() != forms_before;
    EXPECT_EQ(refreshed, c.refreshed);
    // True only for the cases that expect a refresh with a token the server made up; they need
    // just some token. All others, errors included, are compared exactly in the other branch.
    if (c.answer && !*c.answer && c.refreshed) {
      ASSERT_TRUE(answer) << answer.error();
      ASSERT_TRUE(*answer);
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    const std::string after = stored(server()).value();
    // A failed refresh must leave the old record in place. The cases with a refused or unusable
    // answer rely on the default of kept for this.
    EXPECT_EQ(after == before, c.kept) << after;
    auto read = jsonrecord::parse<OAuthTokens>(after);
    ASSERT_TRUE(read) << read.error();
    if (answer && *answer) {
      // Whatever token is handed out must also be the stored one, whether it was refreshed or
      // still valid.
      EXPECT_EQ(read->access_token, **answer);
    }
    if (c.check) c.check(*read, as.token_forms().empty() ? Pairs{} : as.token_forms().back());
  }

  // HTML from the token endpoint.
  as.route("/token", [](const HttpRequest&) { return HttpResponse{502, {{"Content-Type", "text/html"}}, "<html>"}; });
  ASSERT_TRUE(store_oauth_tokens(server(), record(now)));
  auto html = token();
  ASSERT_FALSE(html);
  // Only the start is compared, since the JSON parser's own words follow.
  EXPECT_TRUE(html.error().starts_with("token endpoint returned no JSON: ")) << html.error();
}

TEST_F(OAuthTest, StoredRecords) {
  // Opened directly to write texts that store_oauth_tokens would not produce.
  auto entry = secrets::open_keyring_entry(secrets::kBackEndOnlyService, server()).value();
  // Without an access token: unreadable, and kept.
  ASSERT_TRUE(entry.set_secret(R"({"refresh_token":"r"})"));
  auto unreadable = token();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "stored tokens are unreadable: missing field `access_token`");
  EXPECT_EQ(stored(server()), R"({"refresh_token":"r"})");
  // Twice the same key: unreadable.
  ASSERT_TRUE(entry.set_secret(R"({"access_token":"a","access_token":"b"})"));
  auto twice = token();
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("stored tokens are unreadable: ")) << twice.error();
  // A negative expiry: unreadable.
  ASSERT_TRUE(entry.set_secret(R"({"access_token":"a","expires_at":-1})"));
  EXPECT_FALSE(token());
  // One key more than the record has: read normally; missing keys are null.
  ASSERT_TRUE(entry.set_secret(R"({"access_token":"a","future":1})"));
  // The record has no expires_at, which reads as null, so the token counts as lasting and is
  // returned without a refresh.
  EXPECT_EQ(token(), some("a"));
  // No entry: null, and sign-out of nothing is no failure.
  ASSERT_TRUE(oauth_sign_out(server()));
  EXPECT_EQ(token(), none());
  ASSERT_TRUE(oauth_sign_out(server()));

  // The written record: compact, seven keys in order, absent values as null.
  OAuthTokens t;
  t.access_token = "a";
  t.expires_at = 7;
  ASSERT_TRUE(store_oauth_tokens(server(), t));
  EXPECT_EQ(stored(server()), R"({"access_token":"a","refresh_token":null,"expires_at":7,"token_endpoint":null,)"
                              R"("client_id":null,"client_secret":null,"resource":null})");
}

TEST_F(OAuthTest, ConcurrentCallsRefreshOnce) {
  AuthServer as;
  as.expect_resource(as.url("/mcp"));
  as.accept_refresh_token("tv-refresh-old");
  OAuthTokens t;
  t.access_token = "tv-access-old";
  t.refresh_token = "tv-refresh-old";
  // Expires at this very second, so both calls find a refresh due.
  t.expires_at = clock_.load();
  t.token_endpoint = as.url("/token");
  t.client_id = "c";
  t.resource = as.url("/mcp");
  ASSERT_TRUE(store_oauth_tokens(server(), t));
  // Each thread writes its own variable, and the joins at the end of the block come before the
  // first read.
  Result<std::optional<std::string>> first = std::nullopt, second = std::nullopt;
  {
    std::jthread a([&] { first = token(); });
    std::jthread b([&] { second = token(); });
  }
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(*first);
  EXPECT_NE(**first, "tv-access-old");
  EXPECT_EQ(*first, *second);
  // The decisive check: the later caller must pick up the record the earlier one wrote and not
  // send the refresh token a second time.
  EXPECT_EQ(as.token_forms().size(), 1u);
}

TEST_F(OAuthTest, AServerUrlWithATrailingSlash) {
  AuthServer as;
  const std::string url = as.url("/mcp/");
  as.expect_resource(as.url("/mcp"));  // byte for byte, without the slash
  ASSERT_TRUE(sign_in(url));
  auto record = jsonrecord::parse<OAuthTokens>(stored(server()).value()).value();
  EXPECT_EQ(record.resource, url);
  // The exchange set the expiry to the old clock plus 3600, so this step makes the token expire
  // exactly now.
  clock_ += 3600;
  auto refreshed = token();
  ASSERT_TRUE(refreshed) << refreshed.error();
  ASSERT_TRUE(*refreshed);
  EXPECT_NE(**refreshed, record.access_token);
  // One form from the code exchange and one from the refresh. Both had to carry the resource
  // without its slash.
  EXPECT_EQ(as.token_forms().size(), 2u);
}

TEST_F(OAuthTest, EndToEndWithAProtectedServer) {
  // The lowest level, so that the search for secrets at the end covers every line the program can
  // log. It is set back to info on the last line.
  log::set_level(spdlog::level::trace);
  ::torvanel::testing::LogCapture logs;
  AuthServer as;
  as.issue_client_secret("tv-client-secret-e2e");
  ProcessSpec spec = build_program_command("node", {testing::kPeerDir + "/oauth_server.mjs", as.origin()});
  auto child = spawn_process(spec).value();
  ::torvanel::testing::LineReader out(std::move(child.stdout_pipe()));
  // The peer picks its own port and prints it as its first line, so the URL, and with it the
  // expected resource, is known only now.
  const std::string url = "http://127.0.0.1:" + out.next(std::chrono::seconds(20)).value() + "/mcp";
  as.expect_resource(url);
  // Goes through the command tables, as the page does, so argument names and the JSON form of the
  // answers are tested too.
  auto call = [&](std::span<const host::CommandRow> rows, std::string_view name, json args) {
    return ::torvanel::testing::call_command(rows, name, std::move(args), ctx_);
  };

  auto signed_in = call(kMcpOauthCommands, "mcp_oauth_connect", {{"serverName", server()}, {"url", url}});
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(*signed_in, json(nullptr));

  ProcessSpec lookup;
  // An independent program reads the entry, which shows that it is stored under this service and
  // account and not just readable through our own code.
  lookup.argv = {"secret-tool", "lookup", "service", "torvanel-mcp-oauth", "account", server()};
  lookup.timeout = std::chrono::seconds(30);
  auto secret = run_process(lookup);
  ASSERT_TRUE(secret) << secret.error();
  auto record = parse_json_strict(secret->out).value();
  std::vector<std::string> keys;
  // ordered_json keeps the keys as written. The plain json type would sort them and hide a wrong
  // order.
  const ordered_json in_order = ordered_json::parse(secret->out);
  for (auto it = in_order.begin(); it != in_order.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "expires_at", "token_endpoint",
                                            "client_id", "client_secret", "resource"}));
  EXPECT_EQ(secret->out, dump_json(in_order));  // compact
  EXPECT_EQ(record["resource"], url);
  EXPECT_EQ(record["expires_at"], clock_.load() + 3600);

  auto access = call(kMcpOauthCommands, "mcp_oauth_access_token", {{"serverName", server()}});
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(*access, record["access_token"]);

  // The same URL without a token must fail first. Otherwise the success below would not prove that
  // the token did it.
  auto refused = call(kMcpCommands, "mcp_connect_http", {{"serverName", "plain"}, {"url", url}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("MCP `initialize` failed: HTTP 401: ")) << refused.error();
  auto connected = call(kMcpCommands, "mcp_connect_http",
                        {{"serverName", "signed"},
                         {"url", url},
                         {"headers", {{"Authorization", "Bearer " + access->get<std::string>()}}}});
  ASSERT_TRUE(connected) << connected.error();
  (void)call(kMcpCommands, "mcp_disconnect", {{"serverName", "signed"}});

  // The second round finds nothing to remove and must give the same null answer.
  for (int i = 0; i < 2; ++i) {
    auto out_ = call(kMcpOauthCommands, "mcp_oauth_sign_out", {{"serverName", server()}});
    ASSERT_TRUE(out_) << out_.error();
    EXPECT_EQ(*out_, json(nullptr));
  }
  EXPECT_EQ(stored(server()), std::nullopt);
  EXPECT_EQ(call(kMcpOauthCommands, "mcp_oauth_access_token", {{"serverName", server()}}), json(nullptr));

  opener_.wait_all();
  auto lines = logs.lines();
  // Without any captured line the search below would pass without having looked at anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& value : as.secrets())
    for (const auto& line : lines) EXPECT_EQ(line.find(value), std::string::npos) << line;
  // Closing its input is the peer's signal to end, so this has to come before the wait.
  child.stdin_pipe().reset();
  (void)child.wait();
  log::set_level(spdlog::level::info);
}

}  // namespace
}  // namespace torvanel::mcp::oauth
