// The DevTools client against a stand-in endpoint (npm ws): answers, errors, time-outs,
// late answers, events, a close by the peer, a large message, and the tab primitives' traffic.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "modules/browser/cdp.hpp"
#include "modules/browser/page.hpp"
#include "support/line_reader.hpp"

namespace torvanel::browser {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/browser/browser_peer";

// The stand-in endpoint: a node process that prints its port, then a line per request.
class CdpFixture {
 public:
  explicit CdpFixture(std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessSpec spec;
    spec.argv = {"node", kPeerDir + "/cdp_fixture.mjs"};
    for (auto& [k, v] : env) spec.env.set(k, v);
    auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Inherit});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    lines_.emplace(std::move(child_->stdout_pipe()));
    auto first = lines_->next(10s);
    if (!first || !first->starts_with("port ")) throw std::runtime_error("fixture did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(first->substr(5)));
  }
  ~CdpFixture() { (void)child_->kill_group(SIGKILL), (void)child_->wait(); }

  std::unique_ptr<CdpClient> connect(CdpOptions options = {}) {
    auto client = CdpClient::connect(port_, "/devtools/browser/fixture", options);
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
  }
  // What the fixture said since the last look (it goes quiet for `quiet`).
  std::vector<std::string> said(std::chrono::milliseconds quiet = 300ms) {
    std::vector<std::string> out;
    while (auto line = lines_->next(quiet)) out.push_back(*line);
    return out;
  }
  std::uint16_t port() const { return port_; }

 private:
  std::optional<ChildProcess> child_;
  std::optional<testing::LineReader> lines_;
  std::uint16_t port_ = 0;
};

Result<json> call(CdpClient& c, const std::string& method, json params = json::object(),
                  std::optional<std::string> session = std::nullopt, std::chrono::milliseconds timeout = 5s) {
  return cdp_call(c, method, params, session, timeout);
}

TEST(BrowserCdp, AnswersAndErrors) {
  CdpFixture fixture;
  auto client = fixture.connect();
  struct Case {
    std::string method;
    std::optional<json> result;
    std::string error;
  };
  const Case cases[] = {
      {"echo", json{{"id", 1}, {"params", {{"n", 1}}}, {"sessionId", nullptr}}, ""},
      {"nullError", std::nullopt, "CDP nullError: unknown CDP error"},
      {"textError", std::nullopt, "CDP textError: unknown CDP error"},
      {"messageError", std::nullopt, "CDP messageError: Not allowed"},
      {"noResult", json::object(), ""},
      // events, other ids, a string id, binary, junk and a ping come before the answer
      {"noise", json{{"right", true}}, ""},
      {"Foo.bar", std::nullopt, "CDP Foo.bar: 'Foo.bar' wasn't found"},
  };
  for (const auto& c : cases) {
    auto got = call(*client, c.method, json{{"n", 1}});
    if (c.result) {
      ASSERT_TRUE(got) << c.method << ": " << got.error();
      EXPECT_EQ(*got, *c.result) << c.method;
    } else {
      ASSERT_FALSE(got) << c.method;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // The session id travels only when given; the connection is still usable after errors.
  auto tab = call(*client, "echo", json::object(), "S9");
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ((*tab)["sessionId"], "S9");
  EXPECT_EQ((*tab)["id"], 8);
  auto said = fixture.said();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "origin -");  // no Origin header in the handshake
}

TEST(BrowserCdp, TimeOutsKeepTheConnectionAndDropLateAnswers) {
  CdpFixture fixture;
  // The clamp leaves request 4 a second of slack over its 900 ms answer on a loaded machine.
  auto client = fixture.connect(CdpOptions{.clamp = 2s});
  auto start = Clock::now();
  auto hung = call(*client, "never", json::object(), std::nullopt, 60s);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "CDP never: timed out after 2.0s");
  EXPECT_LT(Clock::now() - start, 10s);

  auto next = call(*client, "echo");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["id"], 2);  // the next id, on the same connection

  // Request 3 times out; its answer comes while request 4 waits, and is dropped.
  auto three = call(*client, "late", json{{"ms", 1500}}, std::nullopt, 1s);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(), "CDP late: timed out after 1.0s");
  auto four = call(*client, "late", json{{"ms", 900}}, std::nullopt, 3s);
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(*four, (json{{"which", "late"}, {"id", 4}}));

  // A shorter time-out than the clamp is its own.
  auto quick = call(*client, "never", json::object(), std::nullopt, 300ms);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error(), "CDP never: timed out after 0.3s");
}

TEST(BrowserCdp, EventsDoNotStretchADeadline) {
  CdpFixture fixture;
  auto client = fixture.connect();
  auto start = Clock::now();
  auto got = call(*client, "events", json::object(), std::nullopt, 1s);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "CDP events: timed out after 1.0s");
  EXPECT_LT(took, 1800ms);
  EXPECT_GE(took, 950ms);
}

TEST(BrowserCdp, ACloseByThePeerClosesTheClient) {
  CdpFixture fixture;
  struct Case {
    std::string method, error;
  };
  for (const Case& c : {Case{"closeBye", "CDP closeBye: connection closed by peer (bye)"},
                        Case{"closeQuiet", "CDP closeQuiet: connection closed by peer"}}) {
    auto client = fixture.connect();
    auto closed = call(*client, c.method);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), c.error);
    auto after = call(*client, "echo");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "CDP: connection is closed");
    for (const auto& line : fixture.said()) EXPECT_EQ(line.find("echo"), std::string::npos) << line;
  }
}

TEST(BrowserCdp, ShutdownSendsACloseWithoutStatus) {
  CdpFixture fixture;
  auto client = fixture.connect();
  ASSERT_TRUE(call(*client, "echo"));
  client->shutdown();
  auto after = call(*client, "echo");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "CDP: connection is closed");
  auto said = fixture.said();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "closed 1005");  // a close frame with no status code
}

TEST(BrowserCdp, AMessageOfTensOfMegabytesArrivesWhole) {
  CdpFixture fixture;
  auto client = fixture.connect();
  auto big = call(*client, "big", json{{"bytes", 40'000'000}}, std::nullopt, 30s);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["data"].get_ref<const std::string&>().size(), 40'000'000u);
}

TEST(BrowserCdp, ConnectFailures) {
  auto refused = CdpClient::connect(1, "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "browser: CDP TCP connect failed: Connection refused (os error 111)");
}

// A session on the stand-in endpoint (its process a sleeper), for the tab primitives.
BrowserSession fixture_session(CdpFixture& fixture) {
  ProcessSpec spec;
  spec.argv = {"sleep", "60"};
  auto sleeper = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  if (!sleeper) throw std::runtime_error(sleeper.error());
  BrowserSession session{std::move(*sleeper), fixture.connect()};
  session.browser = "Chromium";
  return session;
}

TEST(BrowserTabs, OpenTabTraffic) {
  CdpFixture fixture;
  BrowserSession session = fixture_session(fixture);
  fixture.said();

  auto first = open_tab(session, "about:blank");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0u);
  std::vector<std::string> methods;
  for (const auto& line : fixture.said())
    if (line.starts_with("recv ")) methods.push_back(line.substr(line.find(' ', 5) + 1));
  // Tabs start on about:blank, so it is not navigated to.
  EXPECT_EQ(methods, (std::vector<std::string>{"Target.createTarget", "Target.attachToTarget", "Target.activateTarget",
                                               "Runtime.evaluate S1"}));
  EXPECT_EQ(session.tabs[0].url, "about:blank");

  auto refused = open_tab(session, "http://refused.test/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "navigate failed: net::ERR_CONNECTION_REFUSED");
  ASSERT_EQ(session.tabs.size(), 2u);  // listed and active all the same
  EXPECT_EQ(session.active, 1u);
  EXPECT_EQ(active_tab_url(session), "");
  EXPECT_EQ(tabs_json(session.tabs, 0, session),
            (json{{{"index", 0}, {"url", "about:blank"}, {"title", ""}, {"active", false}},
                  {{"index", 1}, {"url", ""}, {"title", ""}, {"active", true}}}));
  EXPECT_EQ(refresh_tab_meta(session, 5).error(), "no tab 5");
  close_browser_session(std::move(session), 100ms);
}

TEST(BrowserTabs, MissingIdsAddNoTab) {
  struct Case {
    std::string env, error;
  };
  for (const Case& c : {Case{"FIXTURE_NO_TARGET", "CDP Target.createTarget: missing targetId"},
                        Case{"FIXTURE_NO_SESSION", "CDP Target.attachToTarget: missing sessionId"}}) {
    CdpFixture fixture({{c.env, "1"}});
    BrowserSession session = fixture_session(fixture);
    auto tab = open_tab(session, std::nullopt);
    ASSERT_FALSE(tab);
    EXPECT_EQ(tab.error(), c.error);
    EXPECT_TRUE(session.tabs.empty());
    auto navigated = page_navigate(session, "http://x.test/", 1s);
    ASSERT_FALSE(navigated);
    EXPECT_EQ(navigated.error(), c.error);
    close_browser_session(std::move(session), 100ms);
  }
}

}  // namespace
}  // namespace torvanel::browser
