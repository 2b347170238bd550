// The pure rules of the browser area: parameter readers, result sizes, key chords, launch
// options and arguments, the port file, and discovery with stand-ins on a test PATH.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/browser/actions.hpp"
#include "modules/browser/key_chords.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/params.hpp"
#include "support/temp_home.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A value is an integer by its JSON type, not by its worth: 3 counts, while 3.0, "3" and true give
// nothing instead of being converted.
TEST(BrowserParams, IntegersCountOnlyAsJsonIntegers) {
  // The values of "e" and "f" lie on either side of the signed 64-bit limit. "f" is still a whole
  // number in the JSON text but is one too large for the result, so the reader must give nothing;
  // a plain conversion would wrap it to a negative number.
  const json params = json::parse(R"({"a": 3, "b": 3.0, "c": "3", "d": -4, "e": 9223372036854775807,
    "f": 9223372036854775808, "g": true})");
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"a", 3},         {"b", std::nullopt}, {"c", std::nullopt}, {"d", -4},
      {"e", INT64_MAX}, {"f", std::nullopt}, {"g", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(param_int(params, key), want) << key;
  // The parameters are an array here, and the key "0" must not be taken as an index into it.
  EXPECT_EQ(param_int(json::array({3}), "0"), std::nullopt);

  // The fraction is dropped towards zero, NaN becomes 0 and anything out of range stops at the
  // nearer limit. The last row is 2 to the power 63, the first double above INT64_MAX. INT64_MAX
  // itself has no exact double, so a range check has to refuse this value before the cast, which
  // would be undefined for it.
  const std::pair<double, std::int64_t> conversions[] = {
      {2.9, 2},           {-2.9, -2},          {std::nan(""), 0},
      {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {9223372036854775808.0, INT64_MAX},
  };
  for (const auto& [in, want] : conversions) EXPECT_EQ(saturating_i64(in), want) << in;
  // The quotes, the backslash and the line break are escaped, while the slash of the closing tag
  // stays as it is.
  EXPECT_EQ(js_string("a\"b\\\n</script>"), R"("a\"b\\\n</script>")");
}

TEST(BrowserActionRules, PausesTimeOutsCapsAndSearchAddresses) {
  using std::chrono::milliseconds;
  // Pauses are given in seconds, as numbers or as decimal text. Too long a pause is cut to 30
  // seconds, but a negative one is not raised to 0: it counts as not given, so -1 ends at the
  // default of 3000 ms. An explicit 0 is kept as no pause. Text that is no number lets the next
  // name be tried, which is how "x" with a duration of 1.5 gives 1500 ms.
  const std::pair<json, milliseconds> waits[] = {
      {{{"seconds", "2"}}, milliseconds(2000)},
      {{{"seconds", 45}}, milliseconds(30000)},
      {{{"seconds", -1}}, milliseconds(3000)},
      {{{"timeout", 5}}, milliseconds(5000)},
      {{{"secs", 1}, {"seconds", 4}}, milliseconds(4000)},
      {{{"seconds", 0}}, milliseconds(0)},
      {{{"seconds", "x"}, {"duration", 1.5}}, milliseconds(1500)},
      {nullptr, milliseconds(3000)},
  };
  for (const auto& [params, want] : waits) EXPECT_EQ(wait_pause(params), want) << params.dump();

  // Only a JSON number counts as a load time-out.
  struct Timeout {
    json params;
    milliseconds load, search;
  };
  // Both readers take seconds and stop at 120000 ms, so 500 becomes two minutes and 2.5 becomes
  // 2500 ms. They differ in their default, 30 seconds for a page load and 45 for a search, and
  // text, zero and negative numbers all end there.
  const Timeout timeouts[] = {
      {{{"timeout", "30"}}, milliseconds(30000), milliseconds(45000)},
      {{{"timeout", 500}}, milliseconds(120000), milliseconds(120000)},
      {{{"timeout", 0}}, milliseconds(30000), milliseconds(45000)},
      {{{"timeout", -3}}, milliseconds(30000), milliseconds(45000)},
      {{{"timeout", 2.5}}, milliseconds(2500), milliseconds(2500)},
      {json::object(), milliseconds(30000), milliseconds(45000)},
  };
  for (const auto& t : timeouts) {
    EXPECT_EQ(load_timeout(t.params), t.load) << t.params.dump();
    EXPECT_EQ(web_search_timeout(t.params), t.search) << t.params.dump();
  }

  // Whole numbers from 0 up are moved into the range 1024 to 500000: 10 becomes 1024 and 1000000
  // becomes 500000. A negative number, a fraction or text is not moved into the range but replaced
  // by the default, so -1 gives 100000 and not 1024.
  const std::pair<json, std::size_t> caps[] = {
      {{{"maxContentLength", 10}}, 1024},
      {{{"maxContentLength", 1000000}}, 500000},
      {{{"maxContentLength", -1}}, 100000},
      {{{"maxContentLength", 2048.5}}, 100000},
      {{{"maxContentLength", "2048"}}, 100000},
      {{{"maxContentLength", 2048}}, 2048},
      {json::object(), 100000},
  };
  for (const auto& [params, want] : caps) EXPECT_EQ(structured_text_cap(params), want) << params.dump();

  // Short prefixes show what is added to them. The query is percent-encoded, with a blank as %20
  // and not as a plus. Engine names are compared without regard to case but are not trimmed, so "
  // bing" is an unknown name and goes to the first address, as an empty name does.
  const SearchAddresses at{"G?q=", "B?q=", "D?q="};
  const std::tuple<const char*, const char*, const char*> urls[] = {
      {"a b&c", "google", "G?q=a%20b%26c"},
      {"x", "DDG", "D?q=x"},
      {"x", "DuckDuckGo", "D?q=x"},
      {"x", "bing", "B?q=x"},
      {"x", " bing", "G?q=x"},
      {"x", "", "G?q=x"},
  };
  for (const auto& [query, engine, want] : urls) EXPECT_EQ(web_search_url(query, engine, at), want) << engine;
  // The query is put directly behind the address, so each built-in address has to end in its open
  // "q=" parameter.
  EXPECT_EQ(SearchAddresses{}.duckduckgo.ends_with("/html/?q="), true);
  EXPECT_EQ(SearchAddresses{}.bing.ends_with("/search?q="), true);
  EXPECT_EQ(SearchAddresses{}.google.ends_with("/search?q="), true);
}

TEST(BrowserParams, TextParametersTakeTheFirstNonEmptyString) {
  struct Case {
    json params;
    std::optional<std::string> want;
  };
  // The order of the names asked for decides, not the order in the JSON. An empty string or a
  // value of another type is passed over and the next name is tried; with nothing left, or with
  // parameters that are no object, the result is empty.
  const Case cases[] = {
      {{{"url", ""}, {"href", "https://h/"}}, "https://h/"},
      {{{"url", ""}}, std::nullopt},
      {{{"target", " t "}, {"href", "h"}}, " t "},  // not trimmed
      {{{"url", 5}, {"target", nullptr}, {"href", "h"}}, "h"},
      {json::array({"url", "x"}), std::nullopt},
      {json("url"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(param_str(c.params, {"url", "target", "href"}), c.want) << c.params;
}

TEST(BrowserParams, NumberParametersTakeNumbersAndDecimalText) {
  struct Case {
    json x;
    std::optional<double> want;
  };
  // The second name always holds 5, so a result of 5 shows that "x" was refused. Text must be a
  // decimal number as a whole: "12px" and the hexadecimal "0x1p3" are refused, though blanks
  // around it are allowed. A leading plus is accepted in "+4", but "+-1" is refused, so skipping
  // the plus must not leave a second sign to be read.
  const Case cases[] = {
      {" 12 ", 12}, {"3.5", 3.5}, {"1e3", 1000}, {"+4", 4}, {"-2", -2},   {7, 7},
      {2.25, 2.25}, {"abc", 5},  // falls through to coordinateX
      {true, 5},    {"0x1p3", 5}, {"12px", 5},   {"", 5},   {nullptr, 5}, {json::array({1}), 5},
      {"+-1", 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(param_number(json{{"x", c.x}, {"coordinateX", 5}}, {"x", "coordinateX"}), c.want) << c.x;
  // The words for infinity and NaN pass as numbers, so a caller can receive a value that is not
  // finite and has to allow for it before turning it into a coordinate. NaN is unequal to itself,
  // hence the test with isnan.
  EXPECT_TRUE(std::isinf(*param_number(json{{"x", "inf"}}, {"x"})));
  EXPECT_TRUE(std::isnan(*param_number(json{{"x", " nan"}}, {"x"})));
  EXPECT_EQ(param_number(json{{"x", true}}, {"x"}), std::nullopt);
  EXPECT_EQ(param_number(json::array({1, 2}), {"x"}), std::nullopt);
}

TEST(BrowserParams, CapTextCutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    // This limits the bytes kept from the text, not the length of the result: the ellipsis takes
    // three bytes more, so "abcdef" with a maximum of 3 becomes six bytes.
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"a\xC3\xA9", 2, "a\xE2\x80\xA6"},  // the cut moves back before the two-byte e-acute
      {"a\xC3\xA9", 3, "a\xC3\xA9"},      // exactly the maximum: unchanged
      {"abcdef", 3, "abc\xE2\x80\xA6"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x80\xA6"},  // down to nothing
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_text(c.text, c.max), c.want) << c.text << " " << c.max;
}

TEST(BrowserParams, Base64DecodedLengthCountsDataCharacters) {
  struct Case {
    std::string text;
    std::uint64_t want;
  };
  // The length is three quarters of the data characters, rounded down; padding and blanks are not
  // counted. "QUI=" has three data characters and gives 2, and "QUJDREU" has seven and gives 5.
  // Missing padding therefore makes no difference: "QUJDRA" and "QUJDRA==" both give 4.
  const Case cases[] = {
      {"QUI=", 2},   {"QUJD", 3},    {"QU JD\n", 3},     {"", 0},      {"====", 0}, {"QUJDRA==", 4},
      {"QUJDRA", 4}, {"QUJDREU", 5}, {"\tQ\rU\fJ D", 3}, {"QUJ\v", 3},  // vertical tab counts as data
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decoded_len(c.text), c.want) << c.text;
}

// One row of the key-chord table: the chords, or the error.
struct ChordCase {
  std::string keys;
  // Each chord lists the key, its code, the text it types if any, the modifier bits and the key
  // number. Alt is 1, Ctrl 2, Meta 4 and Shift 8, and they add up: Ctrl with Shift is 10. The key
  // number belongs to the key alone and stays 65 for "a" with or without modifiers.
  std::vector<KeyChord> want;
  // An empty text means that the row must parse; the loop chooses its checks by it.
  std::string error;
};

TEST(BrowserKeyChords, TableOfKeysTexts) {
  const std::optional<std::string> none;
  // Commas separate chords and pluses join modifiers to the last piece, which is the key. A chord
  // with Ctrl, Alt or Meta types no text. Shift keeps the text and turns a letter into its
  // capital, but "shift+5" still types "5". A capital letter in the input does not imply Shift:
  // "A" types "a". A repeated modifier sets the same bit again, so "ctrl+ctrl+c" has 2 and not 4.
  // A modifier's name can be the key when it stands alone, but not behind another modifier.
  const ChordCase cases[] = {
      {"Control+A, Enter", {{"a", "KeyA", none, 2, 65}, {"Enter", "Enter", "\r", 0, 13}}, ""},
      {"shift+a", {{"a", "KeyA", "A", 8, 65}}, ""},
      {"A", {{"a", "KeyA", "a", 0, 65}}, ""},
      {"Ctrl + Shift + Tab", {{"Tab", "Tab", none, 10, 9}}, ""},
      {"Shift", {{"Shift", "ShiftLeft", none, 8, 16}}, ""},
      {"alt", {{"Alt", "AltLeft", none, 1, 18}}, ""},
      {"Control+Shift", {}, "unsupported key: Shift"},
      {"F5", {{"F5", "F5", none, 0, 116}}, ""},
      {"ctrl+f5", {{"F5", "F5", none, 2, 116}}, ""},
      {"F12", {{"F12", "F12", none, 0, 123}}, ""},
      {"F13", {}, "unsupported function key: F13"},
      {"F0", {}, "unsupported function key: F0"},
      {"ctrl+F13", {}, "unsupported function key: F13"},
      {"f", {{"f", "KeyF", "f", 0, 70}}, ""},
      {"F007", {{"F7", "F7", none, 0, 118}}, ""},
      {"f+5", {{"F5", "F5", none, 0, 116}}, ""},  // the function-key shortcut comes first
      {"Enter,", {}, "empty key token"},
      {", Tab", {}, "empty key token"},
      {"Enter,,Tab", {}, "empty key token"},
      {"  ", {}, "empty key token"},
      {"Control+", {}, "unsupported key: "},
      {"+", {}, "unknown modifier in key combo \"+\": "},
      {"Ctrl+Foo+A", {}, "unknown modifier in key combo \"Ctrl+Foo+A\": Foo"},
      {"Ctrl++A", {}, "unknown modifier in key combo \"Ctrl++A\": "},
      {"Alt+x", {{"x", "KeyX", none, 1, 88}}, ""},
      {"Shift+Enter", {{"Enter", "Enter", "\r", 8, 13}}, ""},
      {"Ctrl+Enter", {{"Enter", "Enter", none, 2, 13}}, ""},
      {"space", {{" ", "Space", " ", 0, 32}}, ""},
      {"Spacebar", {{" ", "Space", " ", 0, 32}}, ""},
      {"Cmd+C", {{"c", "KeyC", none, 4, 67}}, ""},
      {"Command+C", {{"c", "KeyC", none, 4, 67}}, ""},
      {"Win+C", {{"c", "KeyC", none, 4, 67}}, ""},
      {"Super+C", {{"c", "KeyC", none, 4, 67}}, ""},
      {"Meta+C", {{"c", "KeyC", none, 4, 67}}, ""},
      {"Option+C", {{"c", "KeyC", none, 1, 67}}, ""},
      {"ctrl+ctrl+c", {{"c", "KeyC", none, 2, 67}}, ""},
      {"shift+5", {{"5", "Digit5", "5", 8, 53}}, ""},
      {"\xC3\xA9", {}, "unsupported key: \xC3\xA9"},
      {"Insert", {}, "unsupported key: Insert"},
      {"page up", {}, "unsupported key: page up"},
      {"\xE2\x80\x83"
       "Esc\xE3\x80\x80",
       {{"Escape", "Escape", none, 0, 27}},
       ""},  // Unicode blanks trimmed
      {"return, del, backspace, home, end, pageup, pagedown, up, down, left, right",
       {{"Enter", "Enter", "\r", 0, 13},
        {"Delete", "Delete", none, 0, 46},
        {"Backspace", "Backspace", none, 0, 8},
        {"Home", "Home", none, 0, 36},
        {"End", "End", none, 0, 35},
        {"PageUp", "PageUp", none, 0, 33},
        {"PageDown", "PageDown", none, 0, 34},
        {"ArrowUp", "ArrowUp", none, 0, 38},
        {"ArrowDown", "ArrowDown", none, 0, 40},
        {"ArrowLeft", "ArrowLeft", none, 0, 37},
        {"ArrowRight", "ArrowRight", none, 0, 39}},
       ""},
      {"Enter, Bogus", {}, "unsupported key: Bogus"},  // one bad piece discards the rest
  };
  for (const auto& c : cases) {
    auto got = parse_key_chords(c.keys);
    if (c.error.empty()) {
      // The stop here keeps the next line from reading a chord list that is not there. The
      // streamed message is built only when the check fails, so the error is asked for only when
      // there is one.
      ASSERT_TRUE(got) << c.keys << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.keys;
    } else {
      ASSERT_FALSE(got) << c.keys;
      EXPECT_EQ(got.error(), c.error) << c.keys;
    }
  }
}

TEST(BrowserLaunch, ConfigGivesHeadlessAndWindowSize) {
  struct Case {
    json config;
    bool headless;
    std::uint32_t width, height;
  };
  // Headless changes only for a JSON boolean; "false" and 0 leave it on. Width and height are
  // judged apart, so a width of 1024.5 stays at 1280 while the height of 600 beside it is taken.
  // Negative numbers are refused, but a height of 0 is accepted.
  const Case cases[] = {
      {json(nullptr), true, 1280, 800},
      {json::array({false}), true, 1280, 800},
      {json::object(), true, 1280, 800},
      {{{"headless", false}}, false, 1280, 800},
      {{{"headless", "false"}}, true, 1280, 800},
      {{{"headless", 0}}, true, 1280, 800},
      {{{"viewport", {{"width", 1024.5}, {"height", 600}}}}, true, 1280, 600},
      {{{"viewport", {{"width", -1}, {"height", "700"}}}}, true, 1280, 800},
      {{{"viewport", {{"width", 1024}, {"height", 0}}}}, true, 1024, 0},
      {{{"viewport", {{"width", 4294967296ULL + 640}}}}, true, 640, 800},  // the low 32 bits
      {{{"viewport", json::array({1024, 768})}}, true, 1280, 800},
  };
  for (const auto& c : cases) {
    // Each row starts from new options, so a value set by one row cannot pass for the result of
    // the next.
    BrowserLaunchOptions options;
    read_launch_config(c.config, options);
    EXPECT_EQ(options.headless, c.headless) << c.config;
    EXPECT_EQ(options.width, c.width) << c.config;
    EXPECT_EQ(options.height, c.height) << c.config;
  }
}

TEST(BrowserLaunch, ArgumentsInOrder) {
  BrowserLaunchOptions options;
  options.profile_dir = "/p/profile";
  options.width = 1024;
  options.height = 700;
  // Port 0 lets the browser choose a free port, which it then writes to its DevToolsActivePort
  // file; the port file test below covers how that is read.
  const std::vector<std::string> common_head{"--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
                                             "--user-data-dir=/p/profile"};
  const std::vector<std::string> middle{"--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-extensions",
                                        "--disable-sync",
                                        "--disable-background-networking",
                                        "--window-size=1024,700",
                                        "--disable-component-update",
                                        "--disable-domain-reliability",
                                        "--disable-client-side-phishing-detection",
                                        "--disable-breakpad",
                                        "--password-store=basic"};
  // Joining whole lists lets the checks compare the complete command line, so an argument that is
  // added, lost or moved fails the test.
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Headless mode comes from the options and puts its argument directly behind the profile folder.
  // The second parameter puts --no-sandbox just before the page address, which stays last.
  EXPECT_EQ(browser_arguments(options, true),
            join({common_head, {"--headless=new"}, middle, {"--no-sandbox", "about:blank"}}));
  options.headless = false;
  EXPECT_EQ(browser_arguments(options, false), join({common_head, middle, {"about:blank"}}));
}

TEST(BrowserLaunch, PortFileNeedsAPortLineAndAPathLine) {
  using Endpoint = std::optional<std::pair<std::uint16_t, std::string>>;
  struct Case {
    std::string content;
    Endpoint want;
  };
  // The port must fit 16 bits, so 65536 is refused while 0 passes. A plus sign and a carriage
  // return at the line's end are tolerated, a leading blank is not. The second line has to begin
  // with a slash; a file holding just the port line gives nothing, as when it is read before it is
  // fully written.
  const Case cases[] = {
      {"41985\n/devtools/browser/abc", Endpoint{{41985, "/devtools/browser/abc"}}},
      {"+9222\r\n/devtools/browser/x\n", Endpoint{{9222, "/devtools/browser/x"}}},
      {"0\n/", Endpoint{{0, "/"}}},
      {"41985\n", std::nullopt},
      {"41985", std::nullopt},
      {"65536\n/devtools", std::nullopt},
      {"-1\n/devtools", std::nullopt},
      {" 80\n/devtools", std::nullopt},
      {"80\ndevtools", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_devtools_active_port(c.content), c.want) << c.content;
}

TEST(BrowserLaunch, WaitsShowTheValueInForce) {
  // Whole seconds are shown without a decimal point, and fractions without trailing zeros: 1500 ms
  // is "1.5s" and not "1.500s".
  EXPECT_EQ(format_wait(std::chrono::milliseconds(20000)), "20s");
  EXPECT_EQ(format_wait(std::chrono::milliseconds(2000)), "2s");
  EXPECT_EQ(format_wait(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(format_wait(std::chrono::milliseconds(250)), "0.25s");
}

TEST(BrowserLaunch, LogTailKeepsTheLastThirtyNonBlankLines) {
  TempDir dir;
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "line " + std::to_string(i) + (i % 5 == 0 ? "\n \n\n" : "\n");
  EXPECT_EQ(browser_log_tail(dir.write("a.log", log)).substr(0, 8), "line 11\n");
  EXPECT_TRUE(browser_log_tail(dir.write("a.log", log)).ends_with("\nline 40"));
  EXPECT_EQ(browser_log_tail(dir.write("empty.log", "")), "");
  // A log that cannot be read gives a marker, so it can be told from an empty log, which gives an
  // empty text.
  EXPECT_EQ(browser_log_tail(dir.path() / "missing.log"), "<no stderr captured>");

  // The last 32768 bytes begin inside a three-byte character: its remains are dropped and the
  // lines still shown.
  std::string cut = "\xE2\x82\xAC";
  // The sizes add up to 3 + 32756 + 10 = 32769 bytes, one more than the part that is read. Reading
  // therefore starts at the second byte of the euro sign, and its two remaining bytes have to go
  // before the text is valid UTF-8 again.
  cut += std::string(32767 - 2 - 9, 'x') + "\nlast one\n";
  std::string padded = "head\n" + cut;
  ASSERT_EQ(cut.size(), 32768u + 1);
  std::string tail = browser_log_tail(dir.write("cut.log", padded));
  EXPECT_TRUE(tail.starts_with("xxx")) << tail.substr(0, 10);
  EXPECT_TRUE(tail.ends_with("\nlast one"));
}

// Discovery with stand-ins on a PATH of the test's own.
class BrowserDiscovery : public ::testing::Test {
 protected:
  // Creates an executable script unless another mode is given. The temporary stream is closed at
  // the end of its statement, so the content is written before the mode is set. Setting the mode
  // afterwards makes it exact whatever the umask is.
  fs::path put(const fs::path& dir, const std::string& name, mode_t mode = 0755) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    fs::permissions(p, static_cast<fs::perms>(mode));
    return p;
  }
  // The members below are built from this folder in the order of their declaration, so it has to
  // stay first.
  TempDir root_;
  fs::path a_ = root_.path() / "a", b_ = root_.path() / "b";
  // PATH holds nothing but these two folders, so a browser installed on the machine cannot be
  // found.
  ScopedEnv path_{"PATH", a_.string() + ":" + b_.string()};
  // Keeps a setting in the developer's own environment from deciding the search.
  ScopedEnv setting_{"TORVANEL_BROWSER_PATH", std::nullopt};
};

TEST_F(BrowserDiscovery, OrderAndWhatCounts) {
  EXPECT_EQ(detect_chromium_browser(), std::nullopt);

  fs::create_directories(a_ / "chromium");  // a folder named chromium: skipped
  put(a_, "chromium-browser", 0644);        // not executable: skipped
  EXPECT_EQ(detect_chromium_browser(), std::nullopt);

  // The usable file lies in the second folder, so the unusable entries in the first must be passed
  // over without ending the search.
  fs::path chromium = put(b_, "chromium");
  auto found = detect_chromium_browser();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, chromium);
  EXPECT_EQ(found->display_name, "Chromium");

  // From here on each new file outranks those already there: Edge comes before Chromium, and
  // Chrome before Edge.
  put(b_, "microsoft-edge-stable");
  EXPECT_EQ(detect_chromium_browser()->display_name, "Microsoft Edge");

  fs::path chrome = put(b_, "google-chrome-stable");
  found = detect_chromium_browser();
  EXPECT_EQ(found->path, chrome);
  EXPECT_EQ(found->display_name, "Google Chrome");
  fs::path plain = put(b_, "google-chrome");  // the plain name before -stable
  EXPECT_EQ(detect_chromium_browser()->path, plain);
}

TEST_F(BrowserDiscovery, TheSettingComesFirstWhenItNamesAnExecutableFile) {
  // This one is on PATH and is what the search falls back to when the setting is unusable.
  fs::path chrome = put(a_, "google-chrome");
  fs::path mine = put(root_.path() / "elsewhere", "my-browser");
  {
    // The setting lasts until the end of the block. The file's name matches no known browser, so
    // the display name falls back to "Chromium"; the next block shows that a known name is
    // recognised from the file name.
    ScopedEnv setting("TORVANEL_BROWSER_PATH", mine.string());
    auto found = detect_chromium_browser();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, mine);
    EXPECT_EQ(found->display_name, "Chromium");
  }
  {
    ScopedEnv setting("TORVANEL_BROWSER_PATH", put(root_.path() / "edge", "microsoft-edge").string());
    EXPECT_EQ(detect_chromium_browser()->display_name, "Microsoft Edge");
  }
  // A folder, a file that is not executable and a missing path are each ignored silently: the
  // search goes on to PATH instead of failing.
  for (const fs::path& unusable :
       {root_.path(), put(root_.path() / "x", "not-executable", 0644), root_.path() / "missing"}) {
    ScopedEnv setting("TORVANEL_BROWSER_PATH", unusable.string());
    EXPECT_EQ(detect_chromium_browser()->path, chrome) << unusable;
  }
}

}  // namespace
}  // namespace torvanel::browser
