// The automated browser with the real Chromium, headless unless said, against fixture pages on
// loopback; run inside browser_env (a network namespace of its own, Xvfb, D-Bus).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/process.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/page.hpp"
#include "modules/browser/params.hpp"
#include "modules/net/log_capture.hpp"
#include "real_browser.hpp"
#include "support/browser_env.hpp"
#include "support/line_reader.hpp"
#include "support/temp_home.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

const std::string kPeerDir = TORVANEL_SOURCE_DIR "/tests/modules/browser/browser_peer";

// Listening sockets (state 0A) of /proc/net/tcp and tcp6: their local address and port.
std::vector<std::pair<std::string, unsigned>> listening() {
  std::vector<std::pair<std::string, unsigned>> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A") continue;
      const auto colon = local.find(':');
      out.emplace_back(local.substr(0, colon), std::stoul(local.substr(colon + 1), nullptr, 16));
    }
  }
  return out;
}

TEST_F(RealBrowser, LaunchArgumentsLoopbackPortAndPrivateProfile) {
  {
    const pid_t pid = browser_pid();
    ASSERT_GT(pid, 0);
    BrowserLaunchOptions options;
    options.profile_dir = browser_profile_dir();
    const std::vector<std::string> want = browser_arguments(options, ::geteuid() == 0);
    EXPECT_EQ(std::count(want.begin(), want.end(), "--no-sandbox"), ::geteuid() == 0 ? 1 : 0);
    // Chromium rewrites its own command line (one text, blanks between the arguments, its
    // headless switches added, the page address last), and Debian's wrapper puts flags of
    // its own first: our flags stand together, in order, and about:blank ends it.
    std::vector<std::string> args;
    for (const auto& arg : testing::process_arguments(pid)) {
      std::istringstream words(arg);
      for (std::string w; words >> w;) args.push_back(w);
    }
    const std::vector<std::string> flags(want.begin(), want.end() - 1);
    EXPECT_NE(std::search(args.begin(), args.end(), flags.begin(), flags.end()), args.end())
        << ::testing::PrintToString(args);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "about:blank");

    std::ifstream port_file(browser_profile_dir() / "DevToolsActivePort");
    unsigned port = 0;
    port_file >> port;
    auto sockets = listening();
    EXPECT_TRUE(std::count(sockets.begin(), sockets.end(), std::pair<std::string, unsigned>{"0100007F", port}))
        << "DevTools port " << port;
    for (const auto& [address, p] : sockets) EXPECT_EQ(address, "0100007F") << "a socket on port " << p;

    const fs::path profile = browser_profile_dir();
    EXPECT_EQ(testing::file_mode(profile), 0700u);
    EXPECT_EQ(testing::file_mode(profile.parent_path()), 0700u);
    EXPECT_EQ(testing::file_mode(profile / "chrome.log"), 0600u);
    auto version = with([](BrowserSession& s) -> Result<std::optional<std::string>> { return s.version; });
    ASSERT_TRUE(version && *version);
    EXPECT_NE((*version)->find("Chrome/"), std::string::npos) << **version;
  }
}

TEST_F(RealBrowser, AVisibleWindowUnderXvfb) {
  auto headless = with([](BrowserSession& s) -> Result<bool> { return s.headless; }, json{{"headless", false}});
  ASSERT_TRUE(headless) << headless.error();
  EXPECT_FALSE(*headless);
  bool seen = testing::wait_until(
      [] {
        ProcessSpec spec;
        spec.argv = {"xwininfo", "-root", "-tree"};
        auto out = run_process(spec);
        return out && out->out.find("1280x800+") != std::string::npos;
      },
      10s);
  EXPECT_TRUE(seen) << "no 1280x800 window";
}

TEST_F(RealBrowser, CookiesOutliveAShutdown) {
  pages_.add("/set", [](const testing::HttpRequest&) {
    return testing::HttpResponse{200,
                                 {{"content-type", "text/html"}, {"set-cookie", "keep=yes; Max-Age=3600; Path=/"}},
                                 "<title>set</title>set"};
  });
  pages_.add_html("/check", "<title>check</title>check");
  auto first = with([&](BrowserSession& s) { return page_navigate(s, pages_.url("/set"), 10s); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["title"], "set");
  shutdown_browser(state_);

  auto second = with([&](BrowserSession& s) { return page_navigate(s, pages_.url("/check"), 10s); });
  ASSERT_TRUE(second) << second.error();
  std::string cookie;
  for (const auto& r : pages_.requests())
    if (r.target == "/check" && r.headers.contains("cookie")) cookie = r.headers.at("cookie");
  EXPECT_EQ(cookie, "keep=yes");
}

TEST_F(RealBrowser, ADeadBrowserIsRelaunchedOnceAndALiveOneKept) {
  const pid_t first = browser_pid();
  ASSERT_TRUE(with([](BrowserSession& s) { return open_tab(s, std::nullopt); }));
  // A later config does not relaunch a live browser.
  EXPECT_EQ(browser_pid(json{{"viewport", {{"width", 1024}}}, {"headless", false}}), first);

  testing::LogCapture log;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Its command line empties when its memory goes, before the leader is a zombie: wait for that.
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_ended(first); }, 10s));
  auto fresh = with([](BrowserSession& s) -> Result<std::pair<pid_t, std::size_t>> {
    return std::pair{s.process.pid(), s.tabs.size()};
  });
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->first, first);
  EXPECT_EQ(fresh->second, 0u);
  EXPECT_EQ(log.containing("browser died; relaunching once").size(), 1u);
  auto width = with([](BrowserSession& s) -> Result<std::uint32_t> { return s.width; });
  EXPECT_EQ(*width, 1280u);  // launched again from the config of the request that found it dead

  // An exception in a body is its answer, and the lock is free again.
  auto thrown = with([](BrowserSession&) -> Result<int> { throw std::runtime_error("body broke"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "body broke");
  EXPECT_EQ(browser_pid(), fresh->first);

  shutdown_browser(state_);
  EXPECT_TRUE(testing::processes_mentioning(browser_profile_dir().string()).empty());
  shutdown_browser(state_);  // nothing to close: nothing happens
}

TEST_F(RealBrowser, TheBrowserDiesWithTheProgram) {
  ProcessSpec spec;
  spec.argv = {TORVANEL_BUILD_DIR "/tests/browser_launch_probe"};
  auto probe = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Inherit});
  ASSERT_TRUE(probe) << probe.error();
  testing::LineReader lines(std::move(probe->stdout_pipe()));
  auto ready = lines.next(30s);
  ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
  EXPECT_FALSE(testing::processes_mentioning(browser_profile_dir().string()).empty());
  ASSERT_TRUE(probe->signal(SIGKILL));
  (void)probe->wait();
  EXPECT_TRUE(
      testing::wait_until([] { return testing::processes_mentioning(browser_profile_dir().string()).empty(); }, 5s));
}

// A loopback port that was just free.
unsigned closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(RealBrowser, EvaluationAndTabs) {
  struct Case {
    std::string expression;
    std::optional<json> value;
    std::string error_start;
  };
  const Case cases[] = {
      {"throw 'x'", std::nullopt, "JS error: \"x\""},
      {"throw new Error('boom')", std::nullopt, "JS error: \"Error: boom"},
      {"undefined", json(nullptr), ""},
      {"Promise.resolve(5)", json(5), ""},
      {"new Promise(r => setTimeout(() => r({a: [1, 'b']}), 50))", json{{"a", {1, "b"}}}, ""},
      {"Promise.reject('no')", std::nullopt, "JS error: \"no\""},
      {"(", std::nullopt, "JS error: \"SyntaxError"},
  };
  for (const auto& c : cases) {
    auto got = with([&](BrowserSession& s) { return eval(s, c.expression); });
    if (c.value) {
      ASSERT_TRUE(got) << c.expression << ": " << got.error();
      EXPECT_EQ(*got, *c.value) << c.expression;
    } else {
      ASSERT_FALSE(got) << c.expression;
      EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
    }
  }
  EXPECT_EQ(*with([&](BrowserSession& s) -> Result<std::string> { return active_tab_url(s); }), "about:blank");

  // A port nothing listens on (port 1 itself is one the browser refuses to try).
  auto refused =
      with([](BrowserSession& s) { return open_tab(s, "http://127.0.0.1:" + std::to_string(closed_port()) + "/"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "navigate failed: net::ERR_CONNECTION_REFUSED");
  auto tabs = with([](BrowserSession& s) -> Result<json> { return tabs_json(s.tabs, 0, s); });
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[1]["active"], true);

  pages_.add_html("/hello", "<title>Hello</title><body><p>Hello <b>there</b></p></body>");
  auto nav = with([&](BrowserSession& s) { return page_navigate(s, pages_.url("/hello"), 10s); });
  ASSERT_TRUE(nav) << nav.error();
  EXPECT_EQ(*nav, (json{{"url", pages_.url("/hello")}, {"title", "Hello"}}));
  auto text = with([](BrowserSession& s) { return page_body_text(s); });
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Hello there");
}

const char* kScriptPage = R"(<!doctype html><title>form</title>
<style>.gone{display:none}.ghost{visibility:hidden}</style>
<button id="go">Go</button>
<input id="name" placeholder="Your name" value="ab">
<button id="off" disabled>Off</button>
<div class="gone"><button id="hid">Hidden <span>treasure</span></button></div>
<a href="/next" class="ghost">ghost</a>
<span style="display:inline-block;width:0;height:0"><a href="/zero"></a></span>
<a href="/next" role="link">Next</a>
<select id="pick"><option value="1">One</option><option value="2"> Two </option></select>
<div contenteditable="true">edit me</div>
)";

TEST_F(RealBrowser, PageScriptNumbersVisibleInteractiveElements) {
  pages_.add_html("/form", kScriptPage);
  auto nav = with([&](BrowserSession& s) { return page_navigate(s, pages_.url("/form"), 10s); });
  ASSERT_TRUE(nav) << nav.error();

  auto snap = with([](BrowserSession& s) { return api(s, "snapshot()"); });
  ASSERT_TRUE(snap) << snap.error();
  const json want = json::parse(R"([
    {"index":0,"tag":"button","type":"button","text":"Go"},
    {"index":1,"tag":"input","type":"text","value":"ab","placeholder":"Your name"},
    {"index":2,"tag":"a","type":"link","text":"Next","href":"/next"},
    {"index":3,"tag":"select","type":"select","text":"One\n Two","options":[{"text":"One","value":"1"},{"text":"Two","value":"2"}]},
    {"index":4,"tag":"div","type":"contenteditable","text":"edit me"}])");
  ASSERT_EQ(snap->size(), want.size()) << snap->dump(1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    json got = (*snap)[i];
    if (i == 3) got.erase("text");  // a select's innerText is the browser's own rendering
    json expected = want[i];
    if (i == 3) expected.erase("text");
    EXPECT_EQ(got, expected) << i;
  }
  // Member order is the descriptor's.
  EXPECT_EQ((*snap)[1].dump(), R"({"index":1,"placeholder":"Your name","tag":"input","type":"text","value":"ab"})");

  // New elements get the next numbers; old ones keep theirs. Find numbers a hidden element
  // through its nearest interactive ancestor.
  auto later = with([](BrowserSession& s) -> Result<json> {
    TRY(eval(s, "document.body.insertAdjacentHTML('afterbegin', '<button id=\"first\">First</button>')"));
    json again = TRY(api(s, "snapshot()"));
    json found = TRY(api(s, "findText('TREASURE')"));
    json limited = TRY(api(s, "snapshot(2)"));
    return json{{"again", again}, {"found", found}, {"limited", limited}};
  });
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["again"][0]["index"], 5);
  EXPECT_EQ((*later)["again"][0]["text"], "First");
  EXPECT_EQ((*later)["again"][1]["index"], 0);
  EXPECT_EQ((*later)["found"], json::parse(R"([{"index":6,"text":"treasure","tag":"span"}])"));
  EXPECT_EQ((*later)["limited"].size(), 2u);

  // Errors thrown by the page API.
  struct Case {
    std::string call, error_start;
  };
  const Case errors[] = {
      {"clickSel('#off')", "JS error: \"Error: element is disabled"},
      {"clickSel('#nope')", "JS error: \"Error: no element matching selector: #nope"},
      {"setValueIdx(77, 'x')", "JS error: \"Error: no element with index 77"},
      {"selectValue(0, '1')", "JS error: \"Error: element 0 is not a select"},
      {"selectValue(3, '9')", "JS error: \"Error: no option with value \\\"9\\\""},
      {"pickOption(3, 'three')", "JS error: \"Error: no option labeled \\\"three\\\""},
  };
  for (const auto& c : errors) {
    auto got = with([&](BrowserSession& s) { return api(s, c.call); });
    ASSERT_FALSE(got) << c.call;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
  }
  auto picked = with([](BrowserSession& s) -> Result<json> {
    json by_label = TRY(api(s, "pickOption(3, '  two')"));
    json by_value = TRY(api(s, "selectValue(3, 1)"));
    json options = TRY(api(s, "listOptions(3)"));
    json extract = TRY(api(s, "extract('#nothing')"));
    json meta = TRY(api(s, "pageMeta()"));
    return json{{"label", by_label},
                {"value", by_value},
                {"options", options.size()},
                {"extract", extract},
                {"meta", meta["title"]}};
  });
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, (json{{"label", "2"},
                           {"value", "1"},
                           {"options", 2},
                           {"extract", {{"error", "no elements matched"}}},
                           {"meta", "form"}}));

  // A reload starts a new document: numbering starts again at 0.
  auto reloaded = with([&](BrowserSession& s) -> Result<json> {
    TRY(page_navigate(s, pages_.url("/form"), 10s));
    return api(s, "snapshot()");
  });
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ((*reloaded)[0]["index"], 0);
  EXPECT_EQ((*reloaded)[0]["text"], "Go");
}

// The React fixture bundled with esbuild from browser_peer/.
std::string react_bundle() {
  ProcessSpec spec;
  spec.argv = {kPeerDir + "/node_modules/.bin/esbuild",
               kPeerDir + "/react_fixture.js",
               "--bundle",
               "--minify",
               "--format=iife",
               "--define:process.env.NODE_ENV=\"production\""};
  auto out = run_process(spec);
  if (!out || out->exit_code != 0) return {};
  return out->out;
}

TEST_F(RealBrowser, ValuesReachAReactControlledInput) {
  const std::string bundle = react_bundle();
  ASSERT_FALSE(bundle.empty()) << "esbuild failed (npm ci in tests/modules/browser/browser_peer)";
  pages_.add("/react.js", [bundle](const testing::HttpRequest&) {
    return testing::HttpResponse{200, {{"content-type", "text/javascript"}}, bundle};
  });
  pages_.add_html("/react", "<title>react</title><div id=\"root\"></div><script src=\"/react.js\"></script>");
  auto got = with([&](BrowserSession& s) -> Result<json> {
    TRY(page_navigate(s, pages_.url("/react"), 10s));
    json snap = TRY(api(s, "snapshot()"));
    if (snap.empty()) return fail("React did not render");
    const int idx = snap[0]["index"].get<int>();
    TRY(api(s, "setValueIdx(" + std::to_string(idx) + ", 'c', false)"));
    // Give React its turn to re-render before reading both sides.
    return eval(s,
                "new Promise(r => setTimeout(() => r({input: document.getElementById('ctl').value, "
                "state: document.getElementById('state').textContent}), 100))");
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (json{{"input", "abc"}, {"state", "abc"}}));
}

TEST_F(RealBrowser, AFullPageScreenshotOfALongPageArrivesWhole) {
  pages_.add_html("/long",
                  "<title>long</title><style>body{margin:0}</style>"
                  "<div style=\"height:20000px;background:linear-gradient(red,blue)\"></div>");
  auto shot = with([&](BrowserSession& s) -> Result<json> {
    auto [session_id, index] = TRY(active_tab_session(s));
    (void)index;
    TRY(page_navigate(s, pages_.url("/long"), 10s));
    return cdp_call(*s.cdp, "Page.captureScreenshot",
                    json{{"format", "png"},
                         {"captureBeyondViewport", true},
                         {"clip", {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 20000}, {"scale", 1}}}},
                    session_id, 40s);
  });
  ASSERT_TRUE(shot) << shot.error();
  const std::string& data = (*shot)["data"].get_ref<const std::string&>();
  EXPECT_GT(base64_decoded_len(data), 100'000u);
  auto png = base64_decode(data);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->size(), base64_decoded_len(data));
  auto be32 = [&](std::size_t at) {
    return ((*png)[at] << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
  };
  EXPECT_EQ(be32(16), 1280);  // IHDR width and height
  EXPECT_EQ(be32(20), 20000);
}

}  // namespace
}  // namespace torvanel::browser
