// Preview web views in the real window host under a private Xvfb, driven through their
// commands, with loopback fixture pages that log every request and a listener that records
// the events.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/snapshot_store.hpp"
#include "host/gtk_fixture.hpp"
#include "modules/browser/webview.hpp"
#include "support/browser_env.hpp"
#include "support/temp_home.hpp"

namespace torvanel::host::gtk {
namespace {

namespace browser = torvanel::browser;
using testing::HttpRequest;
using testing::HttpResponse;

// One recorded event, holding its own copies of the name and payload because the listener only
// receives a view and a reference.
struct Event {
  std::string name;
  json payload;
};

// Gives each test a fresh home directory, its own host and one app window labelled "main". Tests
// call the command functions directly and then look at four records: the events list, the
// dispatched commands, the fixture server's request log and the state of the GTK widgets.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkHostOptions options;
    options.assets = &pages.table;
    options.web_data_dir = (home.data_home() / "webview").string();
    options.preview_data_dir = (home.data_home() / "preview-webview").string();
    host = std::make_unique<GtkHost>(options);
    host->set_exit_with_last_window(false);
    ctx.host = host.get();
    host->set_app_context(&ctx);
    // Each command a page sends is noted before it is accepted or turned down, so an empty
    // `dispatched` shows that nothing came through. Only "echo" is answered, with its own
    // arguments, which gives a test a cheap round trip over the bridge.
    host->set_dispatcher([this](Invocation& inv) {
      dispatched.push_back(inv.command);
      if (inv.command != "echo") return false;
      inv.respond(json(inv.args()));
      return true;
    });
    // Listens to everything but keeps only names that begin with "preview:", so tests can compare
    // exact event counts without noise from other parts of the host.
    host->listen("*", [this](std::string_view event, const json& payload) {
      if (!event.starts_with("preview:")) return;
      std::lock_guard lock(mutex);
      events.push_back({std::string(event), payload});
    });
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Torvanel";
    ASSERT_TRUE(host->create_window(spec));
    // The window exists before its page has finished starting, so setup waits until the app's
    // script object is there. Results come back as JSON text, which is why the expected string
    // carries its own quotes.
    ASSERT_TRUE(spin_until([&] { return app_eval("typeof window.__TORVANEL_INTERNALS__") == "\"object\""; }));
  }

  // Runs a script in the app's own page and returns the result as JSON text: a number reads as 1,
  // a string as "x" with the quotes included.
  std::string app_eval(const std::string& body) { return run_script(host->web_view("main"), body); }
  // In the preview's page world (what the page's own scripts see).
  std::string page_eval(const std::string& label, const std::string& body) {
    return run_script(host->preview_view(label), body);
  }

  // Calls the command function itself, as if window "main" had asked. The host's dispatcher is not
  // involved, so these calls never show up in `dispatched`.
  Result<json> command(Result<json> (*fn)(const Invocation&), const std::string& name, json args) {
    Invocation inv(name, std::move(args), &ctx, nullptr, "main");
    return fn(inv);
  }
  Result<json> navigate(const std::string& url, double x, double y, double w, double h, bool visible,
                        std::optional<std::string> label = std::nullopt) {
    // The label is added only when one is given. Without it the command picks its own default,
    // which the tests then find under "preview-browser".
    json args{{"url", url}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"visible", visible}};
    if (label) args["label"] = *label;
    return command(browser::preview_webview_navigate, "preview_webview_navigate", args);
  }
  Result<json> eval(const std::string& script, const std::string& label = "preview-browser") {
    // Unlike page_eval, this goes through the command, which answers null whatever the script
    // yields, and it runs in the inspector's script world instead of the page's. Use page_eval to
    // read a value back.
    return command(browser::preview_webview_eval, "preview_webview_eval", {{"script", script}, {"label", label}});
  }

  // Waits until the view shows `url`, loaded.
  bool loaded(const std::string& url, const std::string& label = "preview-browser") {
    // A matching address alone is not enough, since it can be set while the page is still loading;
    // the "finished" event must have been recorded too. That event is looked up in `events`, so
    // calling taken() first means a new load is needed before this can succeed.
    return spin_until([&] {
      WebKitWebView* view = host->preview_view(label);
      const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
      return uri && url == uri && !webkit_web_view_is_loading(view) &&
             has_event("preview:webview-load", url, "finished");
    });
  }
  bool has_event(const std::string& name, const std::string& url, const std::string& kind = "") {
    // Takes the lock itself, so it must not be called with `mutex` already held. An empty `kind`
    // matches whatever the payload's "event" field says, even when the field is absent.
    std::lock_guard lock(mutex);
    for (const auto& e : events)
      if (e.name == name && e.payload.value("url", "") == url && (kind.empty() || e.payload.value("event", "") == kind))
        return true;
    return false;
  }
  std::vector<Event> taken() {
    // Hands over the recorded events and leaves an empty list behind in one locked step, so an
    // event that arrives meanwhile lands in the next batch and is not lost.
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  // The view's place in its layer and whether it shows.
  std::tuple<int, int, int, int, bool> placement(const std::string& label) {
    // The view must exist and sit in the layer of window "main". The size is the requested one,
    // not the allocated one, so it can be checked right after a command without waiting for a
    // layout pass.
    GtkWidget* widget = GTK_WIDGET(host->preview_view(label));
    int x = -1, y = -1, w = -1, h = -1;
    gtk_container_child_get(GTK_CONTAINER(host->preview_layer("main")), widget, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(widget, &w, &h);
    return {x, y, w, h, gtk_widget_get_visible(widget) == TRUE};
  }
  std::size_t requests_to(const std::string& path) {
    // Counts by path alone: "/clicked?x=1" would count for "/clicked". With no '?' in the target,
    // find gives npos and substr keeps the whole string.
    std::size_t n = 0;
    for (const auto& r : fixtures.requests())
      if (r.target.substr(0, r.target.find('?')) == path) ++n;
    return n;
  }
  std::vector<std::string> reports() {
    // Cuts the eight characters of "/report?" and leaves the rest percent-encoded, as in
    // "bridge=undefined%2Cundefined".
    std::vector<std::string> out;
    for (const auto& r : fixtures.requests())
      if (r.target.starts_with("/report?")) out.push_back(r.target.substr(8));
    return out;
  }

  // Members are destroyed in reverse order, so `home`, `pages` and `ctx` stay above `host`: the
  // host holds pointers into the last two and keeps its data directories below the first.
  testing::TempHome home;
  PageTable pages;
  AppContext ctx;
  std::unique_ptr<GtkHost> host;
  testing::FixturePages fixtures;
  // Guards `events`; `dispatched` is used without it.
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> dispatched;
};

const json kFull = {{"x", 0}, {"y", 0}, {"width", 300}, {"height", 200}, {"visible", true}};

TEST_F(PreviewTest, LoadsAndLinkNavigationsRaiseEventsAndOtherMainFrameSchemesAreCancelled) {
  // Holds one about:blank frame and one data: frame. The data: frame reports by message, which
  // ends up in the body's data-frame attribute; the blank frame shares the page's origin, so the
  // page can write into it directly.
  fixtures.add_html("/a", R"(<!doctype html><body>
      <a id="next" href="/b">next</a>
      <iframe id="blank" src="about:blank"></iframe>
      <iframe src="data:text/html,<script>parent.postMessage('data-frame', '*')</script>"></iframe>
      <script>
        addEventListener('message', (e) => { document.body.dataset.frame = e.data; });
        blank.contentDocument.body.textContent = 'blank frame';
      </script></body>)");
  fixtures.add_html("/b", "<!doctype html><p>b</p>");
  const std::string a = fixtures.url("/a"), b = fixtures.url("/b");
  ASSERT_EQ(navigate(a, 0, 0, 300, 200, true), json(nullptr));
  ASSERT_TRUE(loaded(a));
  // The message from the data: frame arrives on its own schedule, possibly after the page counts
  // as loaded, so it is polled for.
  ASSERT_TRUE(
      spin_until([&] { return page_eval("preview-browser", "document.body.dataset.frame") == "\"data-frame\""; }));
  EXPECT_EQ(page_eval("preview-browser", "blank.contentDocument.body.textContent"), "\"blank frame\"");
  auto first = taken();
  // Exactly three events for the whole page: the two child frames load but raise none of their
  // own.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name, "preview:webview-navigated");
  EXPECT_EQ(first[0].payload, (json{{"label", "preview-browser"}, {"url", a}}));
  EXPECT_EQ(first[1].payload, (json{{"label", "preview-browser"}, {"url", a}, {"event", "started"}}));
  EXPECT_EQ(first[2].payload, (json{{"label", "preview-browser"}, {"url", a}, {"event", "finished"}}));

  // The click happens inside the page, so this navigation does not come from the navigate command,
  // yet it must raise the same three events in the same order.
  ASSERT_EQ(eval("document.getElementById('next').click()"), json(nullptr));
  ASSERT_TRUE(loaded(b));
  auto second = taken();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].name, "preview:webview-navigated");
  EXPECT_EQ(second[0].payload["url"], b);
  EXPECT_EQ(second[1].payload["event"], "started");
  EXPECT_EQ(second[2].payload["event"], "finished");

  // The schemes that worked in child frames are now tried in the main frame. A cancelled
  // navigation gives no signal to wait for, so the test allows a full second, then checks that no
  // event came and that the address is still that of /b.
  for (std::string target : {"data:text/html,<p>gone</p>", "about:blank"}) {
    page_eval("preview-browser", "void (location.href = " + json(target).dump() + ")");
    spin_for(1000);
    EXPECT_TRUE(taken().empty()) << target;
    EXPECT_EQ(page_eval("preview-browser", "location.href"), json(b).dump()) << target;
  }
}

TEST_F(PreviewTest, ViewsArePlacedInLogicalPixelsAboveTheAppAndClicksReachWhatIsUnderThePointer) {
  // A click in the preview turns into a request, so the server's log shows that it arrived without
  // asking the page.
  fixtures.add_html("/magenta", R"html(<!doctype html><body style="margin:0;background:#ff00ff;height:100vh"
      onclick="fetch('/clicked')"></body>)html");
  // The app's page is painted green and counts its clicks, so both colour and counter tell it
  // apart from the magenta preview.
  app_eval(
      "void (document.body.style.cssText = 'margin:0;background:#00ff00;height:100vh', "
      "document.body.onclick = () => { window.appClicks = (window.appClicks || 0) + 1; })");
  ASSERT_EQ(navigate(fixtures.url("/magenta"), 100, 120, 400, 300, true), json(nullptr));
  ASSERT_TRUE(loaded(fixtures.url("/magenta")));
  EXPECT_EQ(placement("preview-browser"), std::make_tuple(100, 120, 400, 300, true));

  GdkWindow* app = gtk_widget_get_window(GTK_WIDGET(host->web_view("main")));
  // Adding this origin turns a position in the app's view into a position on the screen, which
  // both the pixel reads and the pointer moves below need.
  int ox = 0, oy = 0;
  gdk_window_get_origin(app, &ox, &oy);
  // Reads one pixel from the root window, that is, from what is really on the screen. Reading
  // either view by itself would not show which one lies on top.
  auto pixel = [&](int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1);
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    auto rgb = std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
    g_object_unref(shot);
    return rgb;
  };
  // The view covers x from 100 to 500 and y from 120 to 420, so (110, 130) is ten pixels inside
  // its corner and (90, 110) ten pixels outside. Both reads are repeated because painting may lag
  // behind the end of the load.
  ASSERT_TRUE(spin_until([&] { return pixel(110, 130) == std::make_tuple(255, 0, 255); }))
      << std::get<0>(pixel(110, 130)) << "," << std::get<1>(pixel(110, 130)) << "," << std::get<2>(pixel(110, 130));
  EXPECT_TRUE(spin_until([&] { return pixel(90, 110) == std::make_tuple(0, 255, 0); }));

  // The click is sent through the X server, so the window under the pointer receives it, as with a
  // real mouse. A failed assertion in here only leaves the lambda, not the test.
  auto click = [&](int x, int y) {
    std::string cmd = fmt::format("xdotool mousemove {} {} click 1", ox + x, oy + y);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  click(110, 130);
  EXPECT_TRUE(spin_until([&] { return requests_to("/clicked") == 1; }, 5000));
  click(90, 110);
  EXPECT_TRUE(spin_until([&] { return app_eval("window.appClicks || 0") == "1"; }, 5000));
  // The count is still one after the second click, so a click beside the preview reached the app
  // alone.
  EXPECT_EQ(requests_to("/clicked"), 1u);
}

TEST_F(PreviewTest, BoundsAndLabelsFollowThePlacementRules) {
  fixtures.add_html("/p", "<!doctype html><p>p</p>");
  const std::string p = fixtures.url("/p");
  // A width of 0 is stored as 1, and the view stays hidden although visible was true.
  ASSERT_EQ(navigate(p, 10, 20, 0, 200, true, "zero"), json(nullptr));
  EXPECT_EQ(placement("zero"), std::make_tuple(10, 20, 1, 200, false));

  ASSERT_EQ(navigate(p, 0, 0, 300, 200, true, "b"), json(nullptr));
  auto bounds = [&](double x, double y, double w, double h, bool visible) {
    return command(browser::preview_webview_bounds, "preview_webview_bounds",
                   {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"visible", visible}, {"label", "b"}});
  };
  // A negative x is moved to 0 while the width stays 50; the part that would have been off the
  // edge is not taken off.
  ASSERT_EQ(bounds(-5, 7, 50, 60, true), json(nullptr));
  EXPECT_EQ(placement("b"), std::make_tuple(0, 7, 50, 60, true));
  // A height of 1 is kept as given but hides the view, so both sides must be larger than 1 for a
  // visible placement.
  ASSERT_EQ(bounds(5, 5, 50, 1, true), json(nullptr));
  EXPECT_EQ(placement("b"), std::make_tuple(5, 5, 50, 1, false));
  // The visibility command does not look at the size: the same 50 by 1 view is shown once it is
  // asked for.
  ASSERT_EQ(
      command(browser::preview_webview_set_visible, "preview_webview_set_visible", {{"visible", true}, {"label", "b"}}),
      json(nullptr));
  EXPECT_EQ(placement("b"), std::make_tuple(5, 5, 50, 1, true));

  // A label of blanks alone counts as no label, so the default view is made and none is filed
  // under the blanks.
  ASSERT_EQ(navigate(p, 0, 0, 300, 200, true, "   "), json(nullptr));
  EXPECT_NE(host->preview_view("preview-browser"), nullptr);
  EXPECT_EQ(host->preview_view("   "), nullptr);
  ASSERT_EQ(navigate(p, 0, 0, 300, 200, true, "a"), json(nullptr));
  // A label with other characters is used exactly as given: " a " is not trimmed to "a", so the
  // close finds no view, still answers null, and "a" stays open.
  ASSERT_EQ(command(browser::preview_webview_close, "preview_webview_close", {{"label", " a "}}), json(nullptr));
  EXPECT_NE(host->preview_view("a"), nullptr);
}

TEST_F(PreviewTest, CommandsActOnPreviewViewsOnlyAndAClosedLabelMakesANewView) {
  fixtures.add_html("/p", "<!doctype html><p>p</p>");
  const std::string p = fixtures.url("/p");
  auto action = [&](const std::string& a, const std::string& label) {
    return command(browser::preview_webview_action, "preview_webview_action", {{"action", a}, {"label", label}});
  };
  // The label is looked up before the action is checked. With no such view even an unknown action
  // answers null; the same "Back" is an error once the view exists.
  EXPECT_EQ(action("Back", "nobody"), json(nullptr));
  ASSERT_EQ(navigate(p, 0, 0, 300, 200, true), json(nullptr));
  ASSERT_TRUE(loaded(p));
  EXPECT_EQ(action("Back", "preview-browser").error(), "Unsupported preview_webview_action: Back");
  EXPECT_EQ(action("reload", "preview-browser"), json(nullptr));
  EXPECT_EQ(eval("1 + 1"), json(nullptr));

  WebKitWebView* old = host->preview_view("preview-browser");
  // GObject sets `old` to null when the view is destroyed. This shows that closing frees the view,
  // where a lookup by label would only show that it is no longer listed.
  g_object_add_weak_pointer(G_OBJECT(old), reinterpret_cast<gpointer*>(&old));
  ASSERT_EQ(command(browser::preview_webview_close, "preview_webview_close", json::object()), json(nullptr));
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(host->preview_view("preview-browser"), nullptr);
  ASSERT_EQ(navigate(p, 0, 0, 300, 200, true), json(nullptr));
  EXPECT_NE(host->preview_view("preview-browser"), nullptr);

  // The app's own view is never found by label.
  EXPECT_EQ(eval("window.canary = 1", "main"), json(nullptr));
  EXPECT_EQ(command(browser::preview_webview_close, "preview_webview_close", {{"label", "main"}}), json(nullptr));
  // A script that did wrongly reach the app's page could run a little later, so it is given time
  // before the check.
  spin_for(300);
  EXPECT_EQ(app_eval("typeof window.canary"), "\"undefined\"");
  // The close aimed at "main" answered null as well, so a full round trip through the dispatcher
  // confirms that the app's page and its bridge still work.
  EXPECT_EQ(app_eval("window.__TORVANEL_INTERNALS__.invoke('echo', {a: 1}).then(v => v.a)"), "1");
}

TEST_F(PreviewTest, APreviewedPageGetsNoBridgeNoAppSchemesAndNoInspectorHandler) {
  const std::string canary = (home.data_home() / "canary.txt").string();
  { std::ofstream(canary) << "secret"; }
  const std::string written = (home.data_home() / "written.txt").string();
  // Doubled braces become single ones in fmt::format. The two lone pairs receive the file paths,
  // dumped as JSON so that they are valid script strings. Each of the four probes sends one
  // report, whether its attempt succeeds or fails.
  fixtures.add_html("/probe", fmt::format(R"(<!doctype html><script>
      const report = (k, v) => fetch('/report?' + k + '=' + encodeURIComponent(v));
      const tryFetch = (k, url, init) => fetch(url, init).then(r => r.text()).then(t => report(k, 'read:' + t), () => report(k, 'failed'));
      report('bridge', typeof window.__TORVANEL_INTERNALS__ + ',' + typeof window.__host_invoke);
      const h = window.webkit && window.webkit.messageHandlers;
      report('handler', typeof (h && h.torvanelInspect));
      tryFetch('ipc', 'torvanel://localhost/__ipc/fs_write_file', {{method: 'POST',
        headers: {{'Content-Type': 'application/json'}}, body: JSON.stringify({{path: {}, contents: 'x'}})}});
      tryFetch('asset', 'asset://localhost/' + encodeURIComponent({}));
    </script>)",
                                          json(written).dump(), json(canary).dump()));
  ASSERT_EQ(navigate(fixtures.url("/probe"), 0, 0, 300, 200, true), json(nullptr));
  ASSERT_TRUE(loaded(fixtures.url("/probe")));
  // As every probe reports exactly once, four reports mean that all of them are done, and the
  // checks below cannot pass merely because one was still running.
  ASSERT_TRUE(spin_until([&] { return reports().size() == 4; }));
  auto seen = reports();
  // The reports arrive in no fixed order, so they are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"asset=failed", "bridge=undefined%2Cundefined", "handler=undefined",
                                            "ipc=failed"}));

  // Fetching is not the only way to the app's scheme, so the page also tries to navigate there;
  // its address must not change.
  page_eval("preview-browser", "void (location.href = 'torvanel://localhost/')");
  spin_for(1000);
  EXPECT_EQ(page_eval("preview-browser", "location.href"), json(fixtures.url("/probe")).dump());
  EXPECT_FALSE(std::filesystem::exists(written));
  // No command reached the dispatcher, so the IPC request was stopped earlier and not just turned
  // down by a handler.
  EXPECT_TRUE(dispatched.empty());
  // The preview's data directory must be open to its owner alone; the mask leaves only the
  // permission bits to compare.
  EXPECT_EQ(testing::file_mode((home.data_home() / "preview-webview").string()) & 0777, 0700u);
}

TEST_F(PreviewTest, OnlyTheInspectorWorldPostsInspectorEvents) {
  fixtures.add_html("/i", "<!doctype html><p>i</p>");
  const std::string i = fixtures.url("/i");
  ASSERT_EQ(navigate(i, 0, 0, 300, 200, true, "insp"), json(nullptr));
  ASSERT_TRUE(loaded(i, "insp"));
  // Discards the events of the load, so that whatever is recorded from here on belongs to the
  // inspector.
  taken();
  const auto requests = fixtures.requests().size();

  // A page's own navigation to the inspector scheme and its own posts raise nothing.
  page_eval("insp", "void (location.href = 'torvanel-inspect://event/%7B%22type%22%3A%22element-select%22%7D')");
  // In the page's world the handler does not exist, so reaching for postMessage throws and the
  // catch answers "refused".
  EXPECT_EQ(page_eval("insp",
                      "(() => { try { window.webkit.messageHandlers.torvanelInspect.postMessage('x'); "
                      "return 'posted'; } catch (e) { return 'refused'; } })()"),
            "\"refused\"");
  spin_for(1000);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(fixtures.requests().size(), requests);
  EXPECT_EQ(page_eval("insp", "location.href"), json(i).dump());

  const std::string post = "window.webkit.messageHandlers.torvanelInspect.postMessage";
  // The same post, sent through the eval command, goes through. Its text arrives untouched: "%20"
  // is still encoded in the event.
  ASSERT_EQ(eval(post + "('hello%20x')", "insp"), json(nullptr));
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(mutex);
    return !events.empty();
  }));
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "preview:inspector-event");
  EXPECT_EQ(got[0].payload, (json{{"encoded", "hello%20x"}, {"label", "insp"}}));

  // Three posts, of which only the last may raise an event: an object is dropped because it is not
  // a string, and 2 MiB is too long, while exactly 1 MiB (1048576 characters) is still accepted.
  ASSERT_EQ(eval(post + "({type: 'x'})", "insp"), json(nullptr));
  ASSERT_EQ(eval(post + "('y'.repeat(2 * 1024 * 1024))", "insp"), json(nullptr));
  ASSERT_EQ(eval(post + "('y'.repeat(1024 * 1024))", "insp"), json(nullptr));
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(mutex);
    return !events.empty();
  }));
  // The wait above ends at the first event, so a little more time is allowed for a second one
  // before the count is checked.
  spin_for(300);
  got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload["encoded"].get<std::string>().size(), 1024u * 1024u);
}

TEST_F(PreviewTest, ASnapshotRunsInAFrameOfItsOwnOriginWithoutTheAppsReach) {
  const std::string canary = (home.data_home() / "canary.txt").string();
  { std::ofstream(canary) << "secret"; }
  // The snapshot tries the parent document, the bridge, the IPC address and a local file, then
  // sends all results in one message. postMessage is used because it works across origins, where
  // direct access to the parent throws.
  const std::string page = fmt::format(R"(<!doctype html><script>
      const r = {{ran: true}};
      try {{ r.parent = parent.document.title; }} catch (e) {{ r.parent = 'blocked'; }}
      r.invoke = typeof window.__host_invoke + ',' + typeof window.__TORVANEL_INTERNALS__;
      const tryFetch = (url, init) => fetch(url, init).then(x => x.text()).then(t => 'read:' + t, () => 'failed');
      Promise.all([
        tryFetch('torvanel://localhost/__ipc/echo', {{method: 'POST', headers: {{'Content-Type': 'application/json'}}, body: '{{}}'}}),
        tryFetch('asset://localhost/' + encodeURIComponent({})),
      ]).then(([ipc, asset]) => {{ r.ipc = ipc; r.asset = asset; parent.postMessage(r, '*'); }});
    </script>)",
                                       json(canary).dump());
  auto url = command(browser::preview_snapshot_store, "preview_snapshot_store", {{"html", page}});
  ASSERT_TRUE(url) << url.error();
  const std::string href = url->get<std::string>();
  EXPECT_TRUE(href.starts_with("torvanel-preview://")) << href;
  // The address is the scheme, a 32-character id and one closing character.
  EXPECT_EQ(href.size(), std::string("torvanel-preview://").size() + 32 + 1);
  // The listener is added before the frame, so the snapshot's single message cannot be missed.
  app_eval(
      "void (addEventListener('message', (e) => { window.snap = e.data; }), "
      "document.body.appendChild(Object.assign(document.createElement('iframe'), {src: " +
      json(href).dump() + "})))");
  ASSERT_TRUE(spin_until([&] { return app_eval("window.snap !== undefined") == "true"; }));
  auto snap = json::parse(app_eval("window.snap"));
  // `ran` shows that scripts do run in the frame; without it the other results could not have been
  // gathered at all.
  EXPECT_EQ(snap, (json{{"ran", true},
                        {"parent", "blocked"},
                        {"invoke", "undefined,undefined"},
                        {"ipc", "failed"},
                        {"asset", "failed"}}));
  // The snapshot posted an "echo" command, which the dispatcher would have answered and noted, so
  // an empty list means the request never got that far.
  EXPECT_TRUE(dispatched.empty());
}

TEST(SnapshotStore, AWindowKeepsItsNewestThirtyTwoCopiesAndLosesThemWithTheWindow) {
  SnapshotStore store;
  // Takes the 32 characters after the scheme and leaves out the closing one, since find expects
  // the bare id.
  auto id = [](const std::string& url) { return url.substr(std::string("torvanel-preview://").size(), 32); };
  std::vector<std::string> urls;
  // One copy more than the limit: storing "page 32" pushes out "page 0", and "page 1" becomes the
  // oldest one kept.
  for (int i = 0; i < 33; ++i) urls.push_back(store.store("main", fmt::format("page {}", i)));
  EXPECT_FALSE(store.find("main", id(urls[0])));
  EXPECT_EQ(store.find("main", id(urls[1])), "page 1");
  EXPECT_EQ(store.find("main", id(urls[32])), "page 32");
  // An id is valid only together with the window that stored it, so another label finds nothing.
  EXPECT_FALSE(store.find("other", id(urls[32])));
  store.forget_window("main");
  EXPECT_FALSE(store.find("main", id(urls[32])));
}

}  // namespace
}  // namespace torvanel::host::gtk
