// The action vocabulary on the real Chromium against fixture pages on loopback: what each action
// answers, what it sends to the browser, and what it refuses before sending anything.
#include <png.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "modules/browser/actions.hpp"
#include "modules/workspace/registry.hpp"
#include "real_browser.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;

// One request to the browser as the observer saw it. The parameters are copied, so a test can
// compare them after the action has returned.
struct Sent {
  std::string method;
  json params;
};

// Runs actions by name in the session the base fixture supplies and logs two side effects: the
// requests sent and the pauses asked for. Both logs grow until they are taken, so a test that
// measures one step has to empty them just before it.
class BrowserActions : public RealBrowser {
 protected:
  void SetUp() override {
    RealBrowser::SetUp();
    env_.registry = &registry_;
    // The inner block releases the mutex before the real sleep. Held for the whole pause, it would
    // block the request observer and the take functions, which lock the same mutex.
    env_.sleep = [this](std::chrono::milliseconds ms) {
      {
        std::lock_guard lock(mutex_);
        pauses_.push_back(ms.count());
      }
      if (sleep_for_real_) std::this_thread::sleep_for(ms);
    };
  }

  // The observer is installed before the action runs, on every call, so an action's requests are
  // logged from its first one on. Opening a tab on demand is seen too, as a logged
  // Target.createTarget.
  Result<json> act(std::string_view action, const json& params = json::object()) {
    return with([&](BrowserSession& s) {
      s.cdp->set_request_observer([this](std::string_view method, const json& p) {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::string(method), p});
      });
      return run_browser_action(s, action, params, env_);
    });
  }
  // A failure is recorded with EXPECT, so the test goes on with a null json instead of stopping.
  // got.error() is evaluated just when the expectation fails.
  json ok(std::string_view action, const json& params = json::object()) {
    auto got = act(action, params);
    EXPECT_TRUE(got) << action << " " << params.dump() << ": " << got.error();
    return got ? *got : json();
  }
  // Goes through the eval action, so its own requests land in sent_ too; call take_sent() after it
  // and before the step to be measured. A JavaScript undefined comes back as null.
  json page(const std::string& expression) {
    auto got = ok("eval", {{"js", expression}});
    return got.is_object() ? got["result"] : json();
  }
  // What was sent (and paused) since the last look.
  std::vector<Sent> take_sent() {
    // The exchange hands over the log and leaves an empty one in a single step under the lock, so
    // no entry is lost or seen twice.
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  std::vector<std::int64_t> take_pauses() {
    std::lock_guard lock(mutex_);
    return std::exchange(pauses_, {});
  }
  std::vector<json> sent_of(const std::vector<Sent>& sent, std::string_view method) {
    std::vector<json> out;
    for (const auto& s : sent)
      if (s.method == method) out.push_back(s.params);
    return out;
  }
  std::size_t tab_count() {
    // Reads the session directly instead of asking list_tabs, so the count does not rest on an
    // action under test.
    return *with([](BrowserSession& s) -> Result<std::size_t> { return s.tabs.size(); });
  }
  void open(const std::string& path) { ok("navigate", {{"url", pages_.url(path)}}); }
  // The data-tvn-idx number of the element `css` selects, numbering it when needed.
  std::int64_t number_of(const std::string& css) {
    // The snapshot has to come first because it writes the attribute. `css` must select an element
    // that a snapshot numbers: for one without the attribute getAttribute gives null, and
    // Number(null) is 0, which looks like a valid number. dump_json turns the selector into a
    // quoted JavaScript string.
    ok("snapshot");
    return page("Number(document.querySelector(" + dump_json(json(css)) + ").getAttribute('data-tvn-idx'))")
        .get<std::int64_t>();
  }
  // The position of the element among all elements of the document (0 is <html>).
  std::int64_t position_of(const std::string& css) {
    // This is a different numbering from data-tvn-idx: tap and scroll take document positions,
    // while click, type_text, select and upload take snapshot numbers. A selector that matches
    // nothing gives -1.
    return page("Array.prototype.indexOf.call(document.querySelectorAll('*'), document.querySelector(" +
                dump_json(json(css)) + "))")
        .get<std::int64_t>();
  }

  workspace::WorkspaceRegistry registry_;
  ActionEnv env_;
  // Guards sent_ and pauses_, which the observer and the sleeper append to while an action runs.
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::int64_t> pauses_;
  // Atomic because the sleeper reads it outside the mutex. When false, pauses are logged but take
  // no time, which lets a test ask for 30 seconds and finish at once.
  std::atomic<bool> sleep_for_real_{true};
};

// Width and height of a PNG that libpng decodes whole, or nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
  // libpng's simplified reader needs the version set before the header is read, and the format set
  // before PNG_IMAGE_SIZE, which depends on it. With RGBA a 1280 by 800 image needs 1280 * 800 * 4
  // = 4096000 bytes. Reading the pixels as well as the header means a truncated image yields
  // nothing.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return std::pair{image.width, image.height};
}

TEST_F(BrowserActions, NavigateClickBackReloadWaitAndScreenshot) {
  // The script adds #late half a second after it runs, so a wait_for started right after a load
  // may have to look more than once.
  pages_.add_html("/flow", R"(<!doctype html><title>Flow</title><p>Start here</p><a href="/second">Second</a>
<script>setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<i id="late">late</i>'), 500)</script>)");
  pages_.add_html("/second", "<title>Second</title><p id=\"second\">The second page</p>");
  // Longer than the 100000 characters that navigate returns as content, so the cut shows.
  pages_.add_html("/big", "<title>Big</title><p>" + std::string(150000, 'x') + "</p>");

  // An empty url counts as absent and the next name, href, is used; target below is a third name
  // for the same parameter.
  json nav = ok("navigate", {{"url", ""}, {"href", pages_.url("/flow")}});
  EXPECT_EQ(nav["url"], pages_.url("/flow"));
  EXPECT_EQ(nav["title"], "Flow");
  EXPECT_EQ(nav["content"].get<std::string>().substr(0, 10), "Start here");
  EXPECT_EQ(ok("navigate", {{"target", pages_.url("/big")}})["content"].get<std::string>().size(), 100000u);

  // The previous navigation ended on /big. Loading /flow again puts it directly before /second in
  // the history, where back is expected to land.
  open("/flow");
  json snap = ok("snapshot");
  EXPECT_EQ(snap["url"], pages_.url("/flow"));
  EXPECT_EQ(snap["title"], "Flow");
  // The link is the one element numbered; the paragraph gets no number.
  ASSERT_EQ(snap["elements"].size(), 1u) << snap.dump();
  const std::int64_t link = snap["elements"][0]["index"].get<std::int64_t>();
  ok("click", {{"index", link}});
  ok("wait_for", {{"selector", "#second"}});
  EXPECT_EQ(ok("snapshot")["url"], pages_.url("/second"));
  // Drops the pauses of the click and the waits, so the list taken after back holds that action's
  // pauses alone.
  take_pauses();
  EXPECT_EQ(ok("back"), (json{{"url", pages_.url("/flow")}}));
  const auto pauses = take_pauses();
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.back(), 300);  // the settling pause after the load

  // The address is the same before and after a reload, so it proves nothing. A property set on
  // window dies with its document, and its absence afterwards shows that a new one was loaded.
  page("window.mark = 1");
  EXPECT_EQ(ok("reload"), (json{{"url", pages_.url("/flow")}}));
  EXPECT_TRUE(page("window.mark === undefined"));  // a new document at the same address
  EXPECT_EQ(ok("wait_for", {{"selector", "#late"}}), (json{{"found", true}}));
  EXPECT_EQ(ok("waitFor", {{"selector", "#late"}, {"timeout", 2}}), (json{{"found", true}}));
  // The timeout is in seconds, as the message shows: 1 becomes "within 1s".
  auto missing = act("wait_for", {{"selector", "#nope"}, {"timeout", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "wait_for: selector #nope not found within 1s");
  EXPECT_EQ(ok("stop"), json::object());

  json state = ok("state");
  EXPECT_EQ(state["url"], pages_.url("/flow"));
  EXPECT_EQ(state["viewport"], (json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(state["tabs"],
            (json::array({{{"index", 0}, {"url", pages_.url("/flow")}, {"title", "Flow"}, {"active", true}}})));
  EXPECT_EQ(state["elements"].size(), 1u);

  // Both names must give the same answer, with fullPage echoed. The width stays 1280 either way,
  // the viewport width that state reported.
  for (const char* name : {"screenshot", "capture"})
    for (bool full : {false, true}) {
      json shot = ok(name, {{"fullPage", full}});
      EXPECT_EQ(shot["mime"], "image/png");
      EXPECT_EQ(shot["fullPage"], full);
      EXPECT_EQ(shot["url"], pages_.url("/flow"));
      auto png = base64_decode(shot["base64"].get<std::string>());
      ASSERT_TRUE(png);
      // bytes counts the decoded PNG, not the base64 text, which is about a third longer.
      EXPECT_EQ(shot["bytes"], png->size());
      auto size = png_size(std::string(png->begin(), png->end()));
      ASSERT_TRUE(size) << name;
      EXPECT_EQ(size->first, 1280u);
    }
}

TEST_F(BrowserActions, ElementIndicesExistOnlyOnceASnapshotGaveThem) {
  pages_.add_html(
      "/form",
      R"(<!doctype html><title>Form</title><button onclick="window.clicks = (window.clicks || 0) + 1">Go</button>
<input id="name">)");
  const std::string unknown0 = "element index 0 is unknown: take a snapshot first";
  const std::string unknown1 = "element index 1 is unknown: take a snapshot first";
  struct Case {
    const char* action;
    json params;
    std::string error;
  };
  // The page does have a button and an input, so these refusals come from the missing numbering
  // and not from missing elements. type_text accepts 1.0 as index 1, whereas click treats 3.0 as
  // no index at all.
  const Case before_snapshot[] = {
      {"click", {{"index", 0}}, unknown0},
      {"type_text", {{"index", 1}, {"text", "x"}}, unknown1},
      {"type_text", {{"index", 1.0}, {"text", "x"}}, unknown1},
  };
  open("/form");
  for (const auto& c : before_snapshot) {
    SCOPED_TRACE(c.params.dump());
    auto got = act(c.action, c.params);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // Checks in the page itself that the refused actions had no effect: the click handler never ran
  // and the field is still empty.
  EXPECT_EQ(page("[window.clicks === undefined, document.querySelector('#name').value]"), (json{true, ""}));

  const json elements = ok("snapshot")["elements"];
  ASSERT_EQ(elements.size(), 2u) << elements.dump();
  ok("click", {{"index", elements[0]["index"]}});
  ok("type_text", {{"index", elements[1]["index"]}, {"text", "Ada"}});
  EXPECT_EQ(page("[window.clicks, document.querySelector('#name').value]"), (json{1, "Ada"}));
  // A snapshot makes known just the numbers it gave. With two elements numbered, 7 gets the same
  // message as before any snapshot.
  auto beyond = act("click", {{"index", 7}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "element index 7 is unknown: take a snapshot first");

  // A new document has no numbers until its own snapshot.
  ok("reload");
  // The reloaded page is identical, yet the number belonged to the old document. It is refused
  // rather than applied to whatever element now stands in the same place.
  auto stale = act("click", {{"index", elements[0]["index"]}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), unknown0);
  EXPECT_TRUE(page("window.clicks === undefined"));
}

TEST_F(BrowserActions, RefusalsSendNothingAndOpenNoTab) {
  struct Case {
    std::string action;
    json params;
    std::string error;
  };
  // Each row fails on its parameters or its name, before a page is needed. Parameters that are not
  // an object count as empty. An index must be a JSON integer that fits a signed 64-bit value:
  // 3.0, "3" and 9223372036854775808, one past the maximum, all count as missing. Action names are
  // case-sensitive, and close_tab without an index falls back to tab 0, which does not exist yet.
  const Case cases[] = {
      {"navigate", {{"url", ""}}, "navigate: missing url"},
      {"navigate", json::array({"http://x/"}), "navigate: missing url"},
      {"click", {{"index", 3.0}}, "click: missing selector"},
      {"click", {{"index", "3"}}, "click: missing selector"},
      {"click", {{"index", 9223372036854775808ull}}, "click: missing selector"},
      {"type", {{"selector", ""}, {"text", "x"}}, "type: missing selector"},
      {"select", {{"index", 2.0}}, "select: missing index"},
      {"select", {{"index", "2"}}, "select: missing index"},
      {"list_options", {{"index", 1.5}}, "list_options: missing index"},
      {"pick_option", {{"index", 1}}, "pick_option: missing optionText"},
      {"pick_option", {{"optionText", "a"}}, "pick_option: missing index"},
      {"focus_tab", {{"tabIndex", 1.0}}, "focus_tab: missing tabIndex"},
      {"web_search", {{"engine", "bing"}}, "web_search: missing query"},
      {"eval", {{"js", ""}}, "eval: missing js"},
      {"wait_for", json::object(), "wait_for: missing selector"},
      {"find", {{"query", ""}}, "find: missing query"},
      {"tap", {{"x", 1}}, "tap requires index or coordinateX/coordinateY"},
      {"type_text", {{"text", "x"}}, "type_text: missing index"},
      {"press_keys", json::object(), "press_keys: missing keys"},
      {"scroll_to", json::object(), "scroll_to: missing text"},
      {"upload", {{"filePaths", {"/x"}}}, "upload: missing index"},
      {"upload", {{"index", 1}, {"filePaths", "/x"}}, "upload: missing filePaths"},
      {"close_tab", json::object(), "close_tab: no tab 0"},
      {"Navigate", {{"url", "http://x/"}}, "unsupported browser action: Navigate"},
      {"wait-for", {{"selector", "a"}}, "unsupported browser action: wait-for"},
      {"finish", json::object(), std::string(kFinishRefusal)},
  };
  for (const auto& c : cases) {
    auto got = act(c.action, c.params);
    ASSERT_FALSE(got) << c.action << " " << c.params.dump() << " answered " << got->dump();
    EXPECT_EQ(got.error(), c.error) << c.action << " " << c.params.dump();
    // Taking the log also empties it, so a request is blamed on the row that sent it.
    EXPECT_TRUE(take_sent().empty()) << c.action << " " << c.params.dump();
  }

  // wait pauses through the injected sleeper and touches nothing.
  sleep_for_real_ = false;
  struct Wait {
    json params;
    std::vector<std::int64_t> pauses;
  };
  // The expected pauses are in milliseconds. Numeric strings are read, fractions count (0.25 gives
  // 250) and the ceiling is 30 seconds, so 45 gives 30000. A negative, "nan" or non-object input
  // falls back to 3000, while 0 is valid and does not call the sleeper. When both seconds and secs
  // are given, seconds wins.
  const Wait waits[] = {
      {{{"seconds", "2"}}, {2000}},
      {{{"seconds", 45}}, {30000}},
      {{{"seconds", -1}}, {3000}},
      {{{"timeout", 5}}, {5000}},
      {{{"secs", 1}, {"seconds", 4}}, {4000}},
      {{{"duration", 0.25}}, {250}},
      {{{"seconds", 0}}, {}},
      {{{"seconds", "nan"}}, {3000}},
      {"not an object", {3000}},
  };
  for (const auto& w : waits) {
    EXPECT_EQ(ok("wait", w.params), json::object());
    EXPECT_EQ(take_pauses(), w.pauses) << w.params.dump();
  }
  EXPECT_TRUE(take_sent().empty());
  // None of the refusals or waits above opened a tab as a side effect.
  EXPECT_EQ(tab_count(), 0u);
  // list_tabs with no tabs opens none either.
  EXPECT_EQ(ok("list_tabs"), (json{{"tabs", json::array()}, {"tabIndex", 0}}));
  EXPECT_TRUE(take_sent().empty());
  EXPECT_EQ(tab_count(), 0u);
  // The first action that needs a page opens a blank tab.
  EXPECT_EQ(ok("scroll_to", {{"text", "nothing"}}), (json{{"found", false}, {"url", "about:blank"}}));
  // One createTarget request, so the blank tab is opened once, on demand.
  EXPECT_EQ(sent_of(take_sent(), "Target.createTarget").size(), 1u);
}

TEST_F(BrowserActions, KeysTapsAndScrolls) {
  // The fixed layout makes the coordinates below predictable: the button covers x 100 to 200 and y
  // 100 to 150, so its centre is (150, 125). The tall body and the tall content of the box leave
  // both with room to scroll.
  pages_.add_html("/input", R"(<!doctype html><title>input</title>
<style>body{margin:0;height:10000px}#b{position:absolute;left:100px;top:100px;width:100px;height:50px}
#box{position:absolute;left:300px;top:100px;width:200px;height:100px;overflow:auto}</style>
<input id="k"><button id="b">B</button><div id="box"><div style="height:2000px">tall</div></div>
<script>
window.keys = [];
for (const t of ['keydown', 'keypress', 'keyup'])
  document.addEventListener(t, e => keys.push([e.type, e.key, e.ctrlKey]));
window.clicks = [];
document.getElementById('b').addEventListener('click', e => clicks.push(e.detail));
</script>)");
  open("/input");
  page("document.getElementById('k').focus()");
  take_sent();
  // A comma separates key presses and a plus joins a modifier to its key, so this text means two
  // presses.
  EXPECT_EQ(ok("press_keys", {{"keys", "Control+A, Enter"}}), (json{{"url", pages_.url("/input")}}));
  const std::vector<json> events = sent_of(take_sent(), "Input.dispatchKeyEvent");
  // Each press is a keyDown followed by a keyUp. The letter is sent in lower case with the Control
  // bit (2) set and carries no text, so nothing is typed. Enter carries "\r" on its keyDown alone,
  // and that text is what makes the page see a keypress.
  const std::vector<json> want_events = {
      {{"type", "keyDown"},
       {"key", "a"},
       {"code", "KeyA"},
       {"windowsVirtualKeyCode", 65},
       {"nativeVirtualKeyCode", 65},
       {"modifiers", 2}},
      {{"type", "keyUp"},
       {"key", "a"},
       {"code", "KeyA"},
       {"windowsVirtualKeyCode", 65},
       {"nativeVirtualKeyCode", 65},
       {"modifiers", 2}},
      {{"type", "keyDown"},
       {"key", "Enter"},
       {"code", "Enter"},
       {"windowsVirtualKeyCode", 13},
       {"nativeVirtualKeyCode", 13},
       {"modifiers", 0},
       {"text", "\r"}},
      {{"type", "keyUp"},
       {"key", "Enter"},
       {"code", "Enter"},
       {"windowsVirtualKeyCode", 13},
       {"nativeVirtualKeyCode", 13},
       {"modifiers", 0}},
  };
  EXPECT_EQ(events, want_events);
  // The page saw a with Control held, and Enter typing its carriage return.
  const json keys = page("keys");
  EXPECT_NE(std::find(keys.begin(), keys.end(), json::array({"keydown", "a", true})), keys.end()) << keys.dump();
  EXPECT_NE(std::find(keys.begin(), keys.end(), json::array({"keypress", "Enter", false})), keys.end()) << keys.dump();
  // Setting the length to 0 empties the array in place, so the listeners go on pushing to the same
  // one.
  page("keys.length = 0");
  take_sent();
  // The whole list is checked before the first key is sent: Enter is valid and stands first, yet
  // it is not pressed because Foo+x is bad.
  auto bad = act("press_keys", {{"keys", "Enter, Foo+x"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(take_sent().empty()) << bad.error();
  EXPECT_EQ(page("keys.length"), 0);

  // Taps: at the button's centre, twice with clickCount 2.9 (a click of detail 2), and by
  // document position.
  take_sent();
  EXPECT_EQ(ok("tap", {{"coordinateX", 150}, {"coordinateY", 125}}), (json{{"url", pages_.url("/input")}}));
  // x and y are other names for the coordinates, and a numeric string is accepted. The count 2.9
  // is cut to 2, not rounded to 3.
  ok("tap", {{"x", 150}, {"y", "125"}, {"clickCount", 2.9}});
  const std::vector<json> mouse = sent_of(take_sent(), "Input.dispatchMouseEvent");
  // Two taps give four events, a press and a release each. The double tap is therefore one pair
  // with clickCount 2 and not two pairs.
  ASSERT_EQ(mouse.size(), 4u);
  EXPECT_EQ(mouse[0], (json{{"type", "mousePressed"},
                            {"x", 150.0},
                            {"y", 125.0},
                            {"button", "left"},
                            {"clickCount", 1},
                            {"buttons", 1}}));
  // buttons lists what is still held, so it is 1 on the press and 0 on the release.
  EXPECT_EQ(mouse[3], (json{{"type", "mouseReleased"},
                            {"x", 150.0},
                            {"y", 125.0},
                            {"button", "left"},
                            {"clickCount", 2},
                            {"buttons", 0}}));
  EXPECT_EQ(page("clicks"), json::array({1, 2}));
  EXPECT_EQ(ok("tap", {{"index", position_of("#b")}}), (json{{"url", pages_.url("/input")}}));
  EXPECT_EQ(page("clicks.length"), 3);
  // A tap on a missing element is an answer with an error member, not a failed action, so ok()
  // accepts it.
  EXPECT_EQ(ok("tap", {{"index", 999}}), (json{{"error", "no element at index 999"}}));

  // Scrolls: 2 pages of 800 px, then up by an amount; an element by document position, where
  // any direction but down goes up.
  EXPECT_EQ(ok("scroll", {{"pages", 2}}), json::object());
  // 2 * 800 = 1600, and going up by 300 from there leaves 1300.
  EXPECT_EQ(page("window.scrollY"), 1600);
  ok("scroll", {{"direction", "up"}, {"amount", 300}});
  EXPECT_EQ(page("window.scrollY"), 1300);
  ok("scroll", "not an object");
  // Parameters that are not an object mean the defaults, which move the page down by 400: 1300 +
  // 400 = 1700.
  EXPECT_EQ(page("window.scrollY"), 1700);
  // Sets a known start: 500 - 200 = 300 for the upward scroll that follows.
  page("document.getElementById('box').scrollTop = 500");
  ok("scroll", {{"direction", "right"}, {"index", position_of("#box")}, {"amount", 200}});
  EXPECT_EQ(page("document.getElementById('box').scrollTop"), 300);
  // A page is the viewport height even when an element scrolls: 0.125 * 800 = 100, so the box goes
  // from 300 to 400. Counted by the box's own height of 100 it would move 12.5.
  ok("scroll", {{"index", position_of("#box")}, {"pages", 0.125}});
  EXPECT_EQ(page("document.getElementById('box').scrollTop"), 400);
}

TEST_F(BrowserActions, FindMergesTextAndAttributeHits) {
  // The image comes first in the document but matches through its alt text alone, and 25
  // paragraphs match by text, more than the 20 results returned.
  std::string many = "<title>find</title><img alt=\"needle picture\" src=\"data:,\">";
  for (int i = 0; i < 25; ++i) many += "<p>needle " + std::to_string(i) + "</p>";
  pages_.add_html("/many", many);
  pages_.add_html("/few", R"(<title>few</title><p title="needle x">needle x</p><img alt="needle img" src="data:,">)");
  open("/many");
  json full = ok("find", {{"query", "NEEDLE"}});
  EXPECT_EQ(full["count"], 20);
  // All 20 places go to paragraphs although the image precedes them: text hits come before
  // attribute hits, and the limit applies after that. The upper-case query shows that case is
  // ignored.
  for (const auto& hit : full["results"]) EXPECT_EQ(hit["tag"], "p") << hit.dump();
  open("/few");
  // The paragraph matches by its text and by its title but is listed once, so three matches give
  // two results. For the image, the alt text serves as the text.
  json few = ok("find", {{"text", "needle"}});
  EXPECT_EQ(few, json::parse(R"({"count":2,"results":[{"index":null,"tag":"p","text":"needle x"},
    {"index":null,"tag":"img","text":"needle img"}]})"));
}

TEST_F(BrowserActions, FormsEvalAndExtraction) {
  std::string many_options = "<select id=\"many\">";
  for (int i = 0; i < 150; ++i)
    many_options += "<option value=\"v" + std::to_string(i) + "\">O" + std::to_string(i) + "</option>";
  many_options += "</select>";
  pages_.add_html("/form", R"(<!doctype html><title>form</title>
<select id="fruit"><option>Apple</option><option>Banana</option></select>)" +
                               many_options + R"(<input id="name" value="old"><input id="more" value="ab">)");
  open("/form");
  // Each number_of call takes a new snapshot, and fruit is used after two more of them, so numbers
  // must stay the same while the document does.
  const std::int64_t fruit = number_of("#fruit"), many = number_of("#many"), more = number_of("#more");
  // The option is found with case and outer spaces ignored. These options have no value attribute,
  // so the value reported is their text.
  EXPECT_EQ(ok("pick_option", {{"index", fruit}, {"option", " banana "}}), (json{{"value", "Banana"}}));
  EXPECT_EQ(ok("select", {{"index", fruit}, {"value", "Apple"}}), (json{{"value", "Apple"}}));
  auto zz = act("select", {{"index", fruit}, {"value", "zz"}});
  ASSERT_FALSE(zz);
  EXPECT_TRUE(zz.error().starts_with("JS error: ")) << zz.error();
  // The raw string contains backslashes: the value is quoted and escaped as JSON inside the
  // message.
  EXPECT_NE(zz.error().find(R"(no option with value \"zz\")"), std::string::npos) << zz.error();
  json options = ok("list_options", {{"index", many}});
  // All 150 options are listed, the last one at position 149; no limit is applied at this size.
  ASSERT_EQ(options["options"].size(), 150u);
  EXPECT_EQ(options["options"][149], (json{{"text", "O149"}, {"value", "v149"}}));

  // With no text given, type still replaces the field's content, so "old" becomes empty.
  EXPECT_EQ(ok("type", {{"selector", "#name"}}), (json{{"url", pages_.url("/form")}}));
  EXPECT_EQ(page("document.getElementById('name').value"), "");
  ok("type", {{"selector", "#name"}, {"text", "new"}});
  ok("type_text", {{"index", more}, {"text", "c"}, {"clearFirst", false}});
  // Just the boolean false keeps the old content. The string "no" does not count as false, so the
  // field is cleared first and ends as "z" instead of "abcz". A whole number stored as a double
  // works as an index here.
  ok("type_text", {{"index", static_cast<double>(more)}, {"text", "z"}, {"clearFirst", "no"}});
  EXPECT_EQ(page("[document.getElementById('name').value, document.getElementById('more').value]"),
            json::array({"new", "z"}));

  EXPECT_EQ(ok("eval", {{"script", "6 * 7"}}), (json{{"result", 42}, {"url", pages_.url("/form")}}));
  // undefined has no JSON form, so the result is null and the action still succeeds.
  EXPECT_EQ(ok("eval", {{"expression", "undefined"}}), (json{{"result", nullptr}, {"url", pages_.url("/form")}}));
  auto thrown = act("eval", {{"js", "throw new Error('bad')"}});
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("JS error: ")) << thrown.error();

  EXPECT_EQ(ok("extract", {{"selector", "#nothing"}}),
            (json{{"error", "no elements matched"}, {"selector", "#nothing"}}));
  json one = ok("extract", {{"selector", "option"}});
  EXPECT_EQ(one["text"], "Apple");
  // The count covers every match, 2 fruits and 150 numbered options, while text and outer describe
  // the first one.
  EXPECT_EQ(one["count"], 152);
  EXPECT_EQ(one["outer"], "<option>Apple</option>");

  // 600 kB of three-byte characters: the markup is cut on a character boundary, the text whole.
  std::string body;
  for (int i = 0; i < 200000; ++i) body += "\xE6\x97\xA5";
  pages_.add_html("/wide", "<title>wide</title><p>" + body + "</p>");
  open("/wide");
  for (const char* action : {"extract", "read_page"}) {
    json got = ok(action);
    const std::string html = got["html"].get<std::string>();
    // The limit is 400000 bytes plus 3 for the ellipsis. The cut moves back to a character
    // boundary, which can drop a byte or two, so the size is checked as a range.
    EXPECT_LE(html.size(), 400003u) << action;
    EXPECT_GT(html.size(), 399990u) << action;
    EXPECT_TRUE(html.ends_with("\xE2\x80\xA6")) << action;
    EXPECT_TRUE(is_valid_utf8(html)) << action;
    EXPECT_EQ(got["text"], body) << action;
    EXPECT_FALSE(got.contains("count")) << action;
  }
  json read = ok("read_page");
  EXPECT_EQ(read["url"], pages_.url("/wide"));
  EXPECT_EQ(read["title"], "wide");
  EXPECT_EQ(read["elements"], json::array());

  // A limit as small as 10 is not honoured; the size matches a limit of 1024 bytes. 341 characters
  // of 3 bytes make 1023, and one more would reach 1026.
  json structured = ok("extract_structured", {{"maxContentLength", 10}});
  EXPECT_EQ(structured["text"].get<std::string>().size(), 1023u + 3u);  // 341 characters and the ellipsis
  EXPECT_TRUE(structured["hint"].get<std::string>().starts_with("Structured extraction was performed locally"));
  // Here no match means empty text and markup with the usual hint, where extract answers with an
  // error member.
  EXPECT_EQ(ok("extract_structured", {{"selector", "#none"}}),
            (json{{"text", ""}, {"html", ""}, {"hint", structured["hint"]}}));
}

TEST_F(BrowserActions, UploadsOnlyWhatTheAgentCouldRead) {
  testing::TempDir root, outside;
  // The home folder is registered as well as the root, so the key and the data file below lie
  // inside the workspace. Their refusals come from the sensitive-file and protected-folder rules,
  // not from the workspace check.
  ASSERT_TRUE(workspace::workspace_registry_register(registry_, root.path()));
  ASSERT_TRUE(workspace::workspace_registry_register(registry_, home_.home()));
  const std::string file = root.write("a.txt", "a").string();
  const std::string away = outside.write("b.txt", "b").string();
  // The link's own path is inside the root but its target is not, so the check has to follow links
  // to refuse it.
  const std::string link = (root.path() / "link.txt").string();
  fs::create_symlink(away, link);
  const fs::path key = home_.home() / ".ssh" / "id_ed25519";
  const fs::path data = home_.data_home() / "app.torvanel" / "store.json";
  for (const auto& p : {key, data}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "secret";
  }
  pages_.add_html("/upload", R"(<!doctype html><title>upload</title><input type="file" id="f">
<div id="echo"></div><script>document.getElementById('f').addEventListener('change',
  e => document.getElementById('echo').textContent = e.target.files[0].name)</script>)");
  open("/upload");
  const std::int64_t input = number_of("#f");
  take_sent();

  const std::string outside_text = "upload: path is outside the authorized workspace: ";
  struct Case {
    json paths;
    std::string error;
  };
  // One bad path refuses the whole list even when a good file stands before it. Entries that are
  // not strings are skipped, so {5} counts as an empty list.
  const Case refused[] = {
      {{"a.txt"}, "upload: path must be absolute: a.txt"},
      {{5}, "upload: filePaths must be a non-empty list"},
      {{""}, "upload: path must be absolute: "},
      {{file, (root.path() / "missing.txt").string()},
       "upload: file does not exist: " + (root.path() / "missing.txt").string()},
      {{away}, outside_text + away},
      {{file, link}, outside_text + link},
      {{key.string()}, R"(upload: Refused: "id_ed25519" matches a sensitive-file pattern.)"},
      {{data.string()}, "upload: Refused: path is inside a protected directory (app.torvanel)."},
  };
  for (const auto& c : refused) {
    auto got = act("upload", {{"index", input}, {"filePaths", c.paths}});
    ASSERT_FALSE(got) << c.paths.dump();
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(take_sent().empty()) << c.paths.dump();
  }
  // Without the registry nothing may be handed to a page.
  env_.registry = nullptr;
  // The same file is accepted below once the registry is back, so the missing registry alone
  // causes this refusal.
  auto unrooted = act("upload", {{"index", input}, {"filePaths", {file}}});
  ASSERT_FALSE(unrooted);
  EXPECT_EQ(unrooted.error(), outside_text + file);
  EXPECT_TRUE(take_sent().empty());
  env_.registry = &registry_;

  // The 5 is dropped and the valid path goes through; the answer names just the files handed over.
  EXPECT_EQ(ok("upload", {{"index", input}, {"filePaths", {file, 5}}}), (json{{"filePaths", {file}}}));
  EXPECT_EQ(sent_of(take_sent(), "DOM.setFileInputFiles").size(), 1u);
  // Polls for the page's own change handler, which writes the file name, instead of assuming it
  // has run by the time the action answers.
  EXPECT_TRUE(testing::wait_until([&] { return page("document.getElementById('echo').textContent") == "a.txt"; }, 5s));
  auto unnumbered = act("upload", {{"index", 7}, {"filePaths", {file}}});
  ASSERT_FALSE(unnumbered);
  EXPECT_EQ(unnumbered.error(), "upload: no file input at index 7");
}

TEST_F(BrowserActions, TabsOpenCloseFocusAndList) {
  EXPECT_EQ(ok("new_tab"), (json{{"url", "about:blank"}, {"title", ""}, {"tabIndex", 0}}));
  pages_.add_html("/one", "<title>One</title>one");
  EXPECT_EQ(ok("new_tab", {{"url", pages_.url("/one")}}),
            (json{{"url", pages_.url("/one")}, {"title", "One"}, {"tabIndex", 1}}));
  take_sent();
  ok("new_tab", {{"target", "about:blank"}});
  // A tab meant for about:blank is not navigated, under either parameter name or without one.
  EXPECT_TRUE(sent_of(take_sent(), "Page.navigate").empty());
  json listed = ok("list_tabs");
  EXPECT_EQ(listed["tabIndex"], 2);
  EXPECT_EQ(listed["tabs"][1], (json{{"index", 1}, {"url", pages_.url("/one")}, {"title", "One"}, {"active", false}}));

  // Closing an earlier tab shifts the later ones down. The active index goes from 2 to 1 and still
  // means the same tab.
  EXPECT_EQ(ok("close_tab", {{"tabIndex", 0}}), (json{{"tabIndex", 0}, {"remainingTabs", 2}}));
  EXPECT_EQ(ok("list_tabs")["tabIndex"], 1);
  auto nine = act("close_tab", {{"tabIndex", 9}});
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "close_tab: no tab 9");
  auto negative = act("focus_tab", {{"tabIndex", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "focus_tab: no tab -1");
  // Tab 0 is now /one, which had index 1 before the first tab was closed.
  EXPECT_EQ(ok("focus_tab", {{"tabIndex", 0}}), (json{{"tabIndex", 0}, {"url", pages_.url("/one")}}));
  // 1.5 is no valid index, so close_tab falls back to the active tab, here 0. That removes /one
  // and leaves the blank tab.
  EXPECT_EQ(ok("close_tab", {{"tabIndex", 1.5}}), (json{{"tabIndex", 0}, {"remainingTabs", 1}}));
  EXPECT_EQ(ok("list_tabs"),
            (json{{"tabs", json::array({{{"index", 0}, {"url", "about:blank"}, {"title", ""}, {"active", true}}})},
                  {"tabIndex", 0}}));

  // A failed navigation does not undo the new tab: it stays open and active at index 1. Just the
  // net::ERR_ prefix is compared, leaving open which network error Chromium reports.
  auto refused = act("new_tab", {{"url", "http://127.0.0.1:1/"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("navigate failed: net::ERR_")) << refused.error();
  json after = ok("list_tabs");
  EXPECT_EQ(after["tabIndex"], 1);
  ASSERT_EQ(after["tabs"].size(), 2u);
  EXPECT_EQ(after["tabs"][1]["active"], true);
  // Without an index the active tab is closed, first 1 and then 0. The active index must be back
  // at 0 once no tab is left.
  ok("close_tab");
  ok("close_tab");
  EXPECT_EQ(tab_count(), 0u);
  EXPECT_EQ(*with([](BrowserSession& s) -> Result<std::size_t> { return s.active; }), 0u);
}

TEST_F(BrowserActions, WebSearchGoesToTheEngineNamed) {
  for (const char* path : {"/g/search", "/b/search", "/d/html/"})
    pages_.add(path, [path](const testing::HttpRequest& r) {
      return testing::HttpResponse{
          200, {{"content-type", "text/html"}}, std::string("<title>") + path + "</title>" + r.target};
    });
  env_.search = {pages_.url("/g/search?q="), pages_.url("/b/search?q="), pages_.url("/d/html/?q=")};
  struct Case {
    json params;
    std::string target;
  };
  // The query is percent-encoded by UTF-8 byte, with a space as %20 and not a plus. The engine
  // name ignores case but is not trimmed, so " bing" is unknown and goes to the first engine, as
  // do "other" and a missing name.
  const Case cases[] = {
      {{{"q", "a b&c"}}, "/g/search?q=a%20b%26c"},
      {{{"query", "x"}, {"engine", "DDG"}}, "/d/html/?q=x"},
      {{{"query", "x"}, {"engine", "duckduckgo"}}, "/d/html/?q=x"},
      {{{"query", "x"}, {"engine", "Bing"}}, "/b/search?q=x"},
      {{{"query", "x"}, {"engine", " bing"}}, "/g/search?q=x"},
      {{{"query", "\xC3\xA9"}, {"engine", "other"}}, "/g/search?q=%C3%A9"},
  };
  for (const auto& c : cases) {
    json got = ok("web_search", c.params);
    EXPECT_EQ(got["content"], c.target) << c.params.dump();
    EXPECT_EQ(got["url"], pages_.url(c.target)) << c.params.dump();
  }
}

}  // namespace
}  // namespace torvanel::browser
