// Computer use on a real X desktop: browser_env's Xvfb (1280x1024x24) and private D-Bus session
// with AT-SPI, and a GTK fixture window that logs what reaches it. Checked against the X server
// through xdotool, xmodmap, xwininfo and ImageMagick.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/process.hpp"
#include "modules/computer_use/commands.hpp"
#include "platform/desktop/desktop.hpp"
#include "support/browser_env.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel::computer_use {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A screen rectangle in pixels. The centre rounds down, so x = 10 and w = 5 give cx() = 12.
// contains() accepts shared edges: an element exactly as large as the rectangle is inside it.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
  bool contains(const CuElement& e) const {
    return e.x >= x && e.y >= y && e.x + e.width <= x + w && e.y + e.height <= y + h;
  }
};

// The fixture reports rectangles as arrays in the order x, y, width, height.
Rect rect_of(const json& v) { return Rect{v[0].get<int>(), v[1].get<int>(), v[2].get<int>(), v[3].get<int>()}; }

// Joins standard output and standard error, so a caller can search the text wherever the tool
// wrote it. A non-zero exit is recorded as a failure, yet the text is still returned and the test
// goes on.
std::string run_text(const std::vector<std::string>& argv) {
  auto run = testing::run_program(argv);
  EXPECT_EQ(run.exit_code, 0) << argv[0] << ": " << run.err;
  return run.out + run.err;
}

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes through libpng's simplified API. On failure the width and height stay 0, so callers must
// check the size before they index into rgba.
Pixels decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Pixels out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it: four
  // bytes a pixel, so 1280 x 1024 needs 5242880 bytes.
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which is what the pixel offset (y * width + x) *
  // 4 relies on.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return Pixels{};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Gives each test a fixture process of its own and reads that process's log as JSON lines. Reading
// consumes the log, so a check sees only what arrived since the previous read.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::inside_browser_env()) << "run through tests/support/browser_env";
    ::setenv("LC_ALL", "C", 1);
    ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", TORVANEL_SOURCE_DIR "/tests/modules/computer_use/cu_fixture.py"};
    // The fixture is the accessible application the finder looks into: it must load GTK's
    // accessibility bridge even where the suite turns the bridge off for everything else.
    spec.env.remove("NO_AT_BRIDGE");
    // Standard output is the event channel and is piped; standard error is inherited so that the
    // fixture's own complaints show up in the test output.
    auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Inherit});
    ASSERT_TRUE(child) << child.error();
    fixture_.emplace(std::move(*child));
    log_.emplace(std::move(fixture_->stdout_pipe()));
    // Blocks until the first line, which must be the "ready" event: it carries the rectangles the
    // tests aim at, so no coordinate is known before it.
    auto line = log_->next(20s);
    ASSERT_TRUE(line) << "the fixture window did not come up";
    ready_ = json::parse(*line);
    ASSERT_EQ(ready_["event"], "ready") << *line;
    button_ = rect_of(ready_["button"]);
    window_ = rect_of(ready_["window"]);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the process may never have
    // been started.
    if (fixture_) {
      (void)fixture_->signal(SIGTERM);
      (void)fixture_->wait();
    }
  }

  // What the fixture logged until it has been quiet for a moment.
  std::vector<json> events() {
    // Each line restarts the 600 ms wait, so a burst is returned whole, and a call on a quiet but
    // running fixture costs 600 ms.
    std::vector<json> out;
    while (auto line = log_->next(600ms)) out.push_back(json::parse(*line));
    return out;
  }
  // Drains the whole log and drops the other kinds. To check two kinds after one action, call
  // events() once and filter the result; a second events_of() would find nothing left.
  std::vector<json> events_of(const std::string& kind) {
    std::vector<json> out;
    for (auto& e : events())
      if (e["event"] == kind) out.push_back(e);
    return out;
  }
  // Renders key events as "press a" or "release Tab", so a whole sequence, order included, can be
  // compared in one expectation.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (auto& e : events_of("key")) out.push_back(e["action"].get<std::string>() + " " + e["key"].get<std::string>());
    return out;
  }

  // Searches with no target given. A failed search is recorded and comes back as an empty list, so
  // callers assert on the size before indexing.
  std::vector<CuElement> find(const std::string& query, std::uint32_t limit) {
    auto found = cu_find_impl(ctx_, std::nullopt, query, limit);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<CuElement>{};
  }
  // The assertion returns from this helper only; the calling test carries on after a failed click.
  void click(int x, int y, std::optional<std::string> button = std::nullopt, std::uint32_t count = 1) {
    auto done = cu_click_impl(ctx_, "desktop", x, y, button, count);
    ASSERT_TRUE(done) << done.error();
  }

  host::AppContext ctx_;
  std::optional<ChildProcess> fixture_;
  std::optional<testing::LineReader> log_;
  json ready_;
  Rect button_, window_;
};

TEST_F(Desktop, FindsTheButtonThenTheWindow) {
  // The window's place as the X server has it.
  const std::string info = run_text({"xwininfo", "-name", "CU Fixture"});
  // Reads the number after a label in xwininfo's output: std::stoi skips the blanks and stops at
  // the line end. A label that is absent gives -1.
  const auto field = [&](const std::string& name) {
    const auto at = info.find(name);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
  };
  const Rect xwin{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};

  // The fixture registers with the accessibility bus on its own time: wait until it is seen.
  testing::wait_until(
      [&] {
        // An error counts as "not seen yet" here, so the wait goes on; the find below reports it
        // if it persists.
        auto seen = cu_find_impl(ctx_, std::nullopt, "SAVE", 40);
        return seen && !seen->empty();
      },
      60s);  // returns once seen; a sanitizer build on a loaded machine can take over ten seconds
  const auto save = find("SAVE", 40);
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save[0].name, "Save Report");
  EXPECT_EQ(save[0].role, "push button");
  EXPECT_TRUE(xwin.contains(save[0])) << save[0].x << "," << save[0].y;
  EXPECT_EQ(save[0].center_x, save[0].x + save[0].width / 2);

  // The window's AT-SPI frame first, then the window from the X window list.
  const auto fixture = find("fixture", 40);
  // Other accessible elements may match too, so only the first and last entries are pinned down.
  ASSERT_GE(fixture.size(), 2u);
  EXPECT_EQ(fixture[0].role, "frame");
  EXPECT_EQ(fixture.back().role, "window");
  EXPECT_EQ(fixture.back().name, "CU Fixture");
  EXPECT_EQ(fixture.back().x, xwin.x);
  EXPECT_EQ(fixture.back().y, xwin.y);
  EXPECT_EQ(fixture.back().width, xwin.w);
  EXPECT_EQ(fixture.back().height, xwin.h);
  // The limit cuts the list from the end: with room for one result, the AT-SPI frame stays and the
  // X window goes.
  const auto one = find("fixture", 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].role, "frame");

  // Blank queries match everything; blank names are never listed.
  const auto all = find("", 200);
  const auto blank = find("  ", 200);
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.size(), blank.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, blank[i].name);
  for (const auto& e : all) EXPECT_FALSE(e.name.find_first_not_of(' ') == std::string::npos) << e.role;

  // Full lower-casing: a capital with an accent finds its small letter.
  const auto accented = find("RÉSUMÉ", 40);
  // In UTF-8 the accented capital is two bytes, which lower-casing of ASCII letters alone would
  // leave unchanged, and the query would not match.
  ASSERT_FALSE(accented.empty());
  EXPECT_EQ(accented[0].name, "Résumé");
}

TEST_F(Desktop, ClicksLandWhereAsked) {
  click(button_.cx(), button_.cy());
  EXPECT_EQ(events_of("clicked").size(), 1u);
  // Asks the X server itself for the pointer, independently of the code that moved it.
  const std::string where = run_text({"xdotool", "getmouselocation"});
  EXPECT_NE(where.find("x:" + std::to_string(button_.cx()) + " y:" + std::to_string(button_.cy())), std::string::npos)
      << where;

  // No button given means the left one, and a count of 3 must reach GTK as three separate
  // activations.
  click(button_.cx(), button_.cy(), std::nullopt, 3);
  EXPECT_EQ(events_of("clicked").size(), 3u);

  // Button names are case-sensitive: the capitalised "Right" is not taken as the right button, and
  // the press arrives as X button 1, the left one.
  click(button_.cx(), button_.cy(), "Right");
  auto pressed = events_of("button");
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0]["button"], 1);
}

TEST_F(Desktop, WheelClicksPer120) {
  const Rect list = rect_of(ready_["list"]);
  // One wheel click per full 120, rounded towards zero but at least one; positive is up. So 60
  // still gives one click, and -359 gives two, not three.
  const struct {
    std::int32_t delta;
    std::vector<std::string> scrolls;
  } cases[] = {{-120, {"down"}}, {240, {"up", "up"}}, {60, {"up"}}, {-359, {"down", "down"}}};
  for (const auto& c : cases) {
    auto done = cu_scroll_impl(ctx_, std::nullopt, list.cx(), list.cy(), c.delta);
    ASSERT_TRUE(done) << done.error();
    // The answer echoes the requested delta, not the number of wheel clicks sent.
    EXPECT_EQ(*done, (json{{"x", list.cx()}, {"y", list.cy()}, {"delta", c.delta}}));
    std::vector<std::string> seen;
    for (auto& e : events_of("scroll")) seen.push_back(e["direction"]);
    EXPECT_EQ(seen, c.scrolls) << c.delta;
  }
}

TEST_F(Desktop, TypingAndKeyChords) {
  const Rect entry = rect_of(ready_["entry"]);
  // The click gives the entry the focus. Its events are drained next, so that keys() sees the
  // typing alone.
  click(entry.cx(), entry.cy());
  (void)events();

  auto typed = cu_type_impl(ctx_, std::nullopt, "a\tb\n");
  ASSERT_TRUE(typed) << typed.error();
  // Tab and newline count as characters, though they are sent as the Tab and Return keys.
  EXPECT_EQ(*typed, (json{{"typed", 4}}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"press a", "release a", "press Tab", "release Tab", "press b",
                                              "release b", "press Return", "release Return"}));

  // Characters the keyboard has no key for go through a spare keycode, and the map is left
  // as it was.
  click(entry.cx(), entry.cy());
  (void)run_text({"xdotool", "key", "ctrl+a", "BackSpace"});
  (void)events();
  // Taken just before typing, so the comparison at the end covers any spare keycode that was
  // remapped.
  const std::string map_before = run_text({"xmodmap", "-pke"});
  auto accented = cu_type_impl(ctx_, std::nullopt, "é😀");
  ASSERT_TRUE(accented) << accented.error();
  // Counts code points, not bytes: the two characters take six bytes in UTF-8.
  EXPECT_EQ(*accented, (json{{"typed", 2}}));
  auto texts = events_of("text");
  ASSERT_FALSE(texts.empty());
  // The last text event is compared with the exact string, which works because the entry was
  // emptied beforehand.
  EXPECT_EQ(texts.back()["text"], "é😀");
  EXPECT_EQ(run_text({"xmodmap", "-pke"}), map_before);

  auto chord = cu_key_impl(ctx_, std::nullopt, "ctrl+shift+t");
  ASSERT_TRUE(chord) << chord.error();
  EXPECT_EQ(*chord, (json{{"keys", "ctrl+shift+t"}}));
  // Modifiers go down in the order written and come up in reverse, around the main key.
  EXPECT_EQ(keys(), (std::vector<std::string>{"press Control_L", "press Shift_L", "press t", "release t",
                                              "release Shift_L", "release Control_L"}));

  // The valid "a" comes first on purpose: the empty key log below shows that the list is checked
  // in full before a key is pressed.
  auto bad = cu_key_impl(ctx_, std::nullopt, "a, ctrl+nosuchkey");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported key: nosuchkey");
  EXPECT_TRUE(keys().empty());
}

TEST_F(Desktop, CaptureIsTheRootWindow) {
  auto shot = cu_screenshot_impl(ctx_, std::nullopt, true);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->target, "desktop");
  EXPECT_EQ(shot->mime, "image/png");
  EXPECT_EQ(shot->width, 1280u);
  EXPECT_EQ(shot->height, 1024u);
  const auto decoded = base64_decode(shot->data);
  ASSERT_TRUE(decoded);
  const std::string png(decoded->begin(), decoded->end());
  // The reported byte count is that of the PNG, not of its longer base64 text.
  EXPECT_EQ(png.size(), shot->bytes);
  const Pixels pixels = decode_png(png);
  ASSERT_EQ(pixels.width, 1280u);
  ASSERT_EQ(pixels.height, 1024u);
  const Rect swatch = rect_of(ready_["swatch"]);
  // Four bytes a pixel in packed rows of 1280; the size assertions above must come first, as they
  // rule out an empty buffer.
  const std::uint8_t* px = pixels.rgba.data() + (static_cast<std::size_t>(swatch.cy()) * 1280 + swatch.cx()) * 4;
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{255, 0, 255, 255}));

  testing::TempDir dir;
  const fs::path ours = dir.path() / "ours.png", theirs = dir.path() / "theirs.png";
  std::ofstream(ours, std::ios::binary) << png;
  (void)run_text({"import", "-window", "root", theirs.string()});
  // The AE metric counts differing pixels and prints the count on standard error, so "0" means the
  // two captures are identical.
  auto compared = testing::run_program({"compare", "-metric", "AE", ours.string(), theirs.string(), "null:"});
  EXPECT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_EQ(compared.err, "0");
  if (compared.err != "0") {
    fs::copy_file(ours, "/tmp/cu-ours.png", fs::copy_options::overwrite_existing);
    fs::copy_file(theirs, "/tmp/cu-theirs.png", fs::copy_options::overwrite_existing);
  }
}

TEST_F(Desktop, RefusedInputIsAFailure) {
  // A server without XTEST: every input operation fails and none answers its result.
  testing::XvfbDisplay bare(
      {.screen = "640x480x24", .extra_args = {"-extension", "XTEST", "-noreset"}, .export_display = false});
  ASSERT_FALSE(bare.display().empty());
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string ours = ::getenv("DISPLAY");
  ::setenv("DISPLAY", bare.display().c_str(), 1);
  const std::string no_xtest = "computer_use: the X server has no XTEST extension";
  EXPECT_EQ(cu_click_impl(ctx_, std::nullopt, 1, 1, std::nullopt, std::nullopt).error(), no_xtest);
  EXPECT_EQ(cu_scroll_impl(ctx_, std::nullopt, 1, 1, 120).error(), no_xtest);
  EXPECT_EQ(cu_type_impl(ctx_, std::nullopt, "a").error(), no_xtest);
  EXPECT_EQ(cu_key_impl(ctx_, std::nullopt, "a").error(), no_xtest);
  ::setenv("DISPLAY", ":4097", 1);
  // The changed DISPLAY takes effect at once, so the display is looked up for each operation.
  EXPECT_EQ(cu_click_impl(ctx_, std::nullopt, 1, 1, std::nullopt, std::nullopt).error(),
            "computer_use: cannot open the X display: :4097");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(cu_type_impl(ctx_, std::nullopt, "a").error(),
            "computer_use: cannot open the X display: DISPLAY is not set");
  ::setenv("DISPLAY", ours.c_str(), 1);

  // An X error during a click fails it; the next operation, on a fresh connection, works.
  desktop::testing::inject_x_error_once();
  // The injected error is used up by this click, which must also leave the button unactivated.
  auto failed = cu_click_impl(ctx_, std::nullopt, button_.cx(), button_.cy(), std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("computer_use: the X server refused input: BadPixmap")) << failed.error();
  EXPECT_TRUE(events_of("clicked").empty());
  click(button_.cx(), button_.cy());
  EXPECT_EQ(events_of("clicked").size(), 1u);
}

TEST(DesktopRules, WheelClicksAndKeysyms) {
  // The magnitude is divided by 120, with a minimum of one click unless the delta is 0. INT32_MIN
  // has no positive 32-bit counterpart: 2147483648 / 120 rounds down to 17895697.
  const struct {
    std::int32_t delta;
    std::uint32_t clicks;
  } wheel[] = {{0, 0}, {1, 1}, {-60, 1}, {120, 1}, {239, 1}, {240, 2}, {-360, 3}, {INT32_MIN, 17895697}};
  for (const auto& w : wheel) EXPECT_EQ(desktop::scroll_clicks(w.delta), w.clicks) << w.delta;
  // Printable Latin-1 characters are their own keysyms; others are 0x01000000 plus the code point,
  // so U+20AC gives 0x010020AC. The carriage return, a control character, takes the second form.
  EXPECT_EQ(desktop::keysym_for_char(U'a'), 0x61u);
  EXPECT_EQ(desktop::keysym_for_char(U'é'), 0xE9u);
  EXPECT_EQ(desktop::keysym_for_char(U'€'), 0x010020ACu);
  EXPECT_EQ(desktop::keysym_for_char(U'\r'), 0x0100000Du);
  EXPECT_EQ(desktop::keysym_for_virtual_key(84), 0x74u);     // T -> t
  EXPECT_EQ(desktop::keysym_for_virtual_key(13), 0xFF0Du);   // Return
  EXPECT_EQ(desktop::keysym_for_virtual_key(123), 0xFFC9u);  // F12
  // A code with no mapping gives 0, which X defines as NoSymbol.
  EXPECT_EQ(desktop::keysym_for_virtual_key(200), 0u);
}

}  // namespace
}  // namespace torvanel::computer_use
