/*
 * Checks the small helpers that other code builds on: error texts, application folders, path
 * splitting, clock, ids, thread names, the state registry and base64. The tests are independent of
 * each other. Those that change the environment or the clock do it through scoped objects, so an
 * override lasts until its block ends and the checks after it see the earlier state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/app_dirs.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/path_text.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "core/threads.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

TEST(OsError, ReadsLikeTheSystemMessage) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(AppDirs, FollowHomeAndXdgVariables) {
  testing::TempHome home;
  EXPECT_EQ(app_dirs::home(), home.home());
  EXPECT_EQ(app_dirs::data_dir(), home.data_home() / "app.torvanel");
  EXPECT_EQ(app_dirs::local_data_dir(), app_dirs::data_dir());
  EXPECT_EQ(app_dirs::config_dir(), home.config_home() / "app.torvanel");
  EXPECT_EQ(app_dirs::log_dir(), home.data_home() / "app.torvanel" / "logs");
  EXPECT_EQ(app_dirs::profile_dir(), home.home() / ".torvanel");
  {
    // With the variable unset, the folder falls back to the default below the home folder. The
    // inner block ends the override before the next case.
    testing::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(app_dirs::data_dir(), home.home() / ".local/share/app.torvanel");
  }
  {
    testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");  // invalid: ignored
    EXPECT_EQ(app_dirs::config_dir(), home.home() / ".config/app.torvanel");
  }
}

TEST(PathText, ComponentsKeepTheRootAndALeadingDot) {
  using Parts = std::vector<std::string_view>;
  // Repeated and trailing slashes vanish, "." survives only at the start, ".." is kept unresolved
  // and a backslash is an ordinary character. Joining need not restore the text: "/a//b/./c/"
  // comes back as "/a/b/c", which splits into the same parts.
  const std::pair<std::string_view, Parts> cases[] = {
      {"/a//b/./c/", {"/", "a", "b", "c"}},
      {"./a/./b", {".", "a", "b"}},
      {".", {"."}},
      {"a/../b", {"a", "..", "b"}},
      {"/", {"/"}},
      {"", {}},
      {"a\\b/c", {"a\\b", "c"}},
  };
  for (const auto& [text, parts] : cases) {
    EXPECT_EQ(path_components(text), parts) << text;
    if (!parts.empty()) {
      EXPECT_EQ(path_components(join_path_components(parts)), parts) << text;
    }
  }
  EXPECT_EQ(join_path_components(Parts{"/", "a", "b"}), "/a/b");
}

TEST(Clock, TestClockReplacesTime) {
  {
    ScopedTestClock fixed([] { return 1234; });
    EXPECT_EQ(now_unix_ms(), 1234);
  }
  // Also guards the unit: a time in seconds would be a thousand times smaller and fail.
  EXPECT_GT(now_unix_ms(), 1'700'000'000'000);
}

TEST(Ids, UuidShapeAndUniqueness) {
  auto a = new_uuid(), b = new_uuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version, 4 for random
  // ids. Index 19 opens the fourth and holds the variant, limited to 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_NE(new_timestamp_id(), new_timestamp_id());
}

TEST(Threads, OsNameIsFirstFifteenBytes) {
  EXPECT_EQ(threads::os_name_for("torvanel-oauth-loopback"), "torvanel-oauth-");
  EXPECT_EQ(threads::os_name_for("short"), "short");
  // The prefix up to "r" takes 14 bytes and the two-byte "é" would fill 15 and 16, so the cut
  // falls before it. The literal is split because "a" is a hex digit and would otherwise extend
  // the \xa9 escape.
  EXPECT_EQ(threads::os_name_for("torvanel-pty-r\xc3\xa9"
                                 "ader"),
            "torvanel-pty-r");  // no split UTF-8
  std::string seen, os;
  auto t = threads::spawn("torvanel-pty-flusher", [&] {
    seen = threads::current_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  // Joining first makes the thread's writes to seen and os visible here.
  t.join();
  EXPECT_EQ(seen, "torvanel-pty-flusher");
  EXPECT_EQ(os, "torvanel-pty-fl");
}

struct Alpha {
  static constexpr std::string_view kStateName = "Alpha";
  int v = 1;
};
struct Beta {
  static constexpr std::string_view kStateName = "Beta";
};

TEST(StateRegistry, OneValuePerTypeInOrder) {
  StateRegistry reg;
  ASSERT_TRUE(reg.manage(std::make_shared<Beta>()));
  ASSERT_TRUE(reg.manage(std::make_shared<Alpha>()));
  // A second object of a type already held is refused. Names follow the order of registration, not
  // the alphabet.
  EXPECT_FALSE(reg.manage(std::make_shared<Alpha>()));
  EXPECT_EQ(reg.find<Alpha>()->v, 1);
  EXPECT_EQ(reg.names(), (std::vector<std::string>{"Beta", "Alpha"}));
  StateRegistry empty;
  EXPECT_EQ(
      empty.require<Alpha>("state", "cmd").error(),
      "state not managed for field `state` on command `cmd`. You must call `.manage()` before using this command");
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
  // Lengths 0 to 6 cover each remainder modulo 3, thus each amount of padding. The explicit length
  // 3 keeps the bytes after the zero.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto enc = base64_encode(s);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_FALSE(base64_decode("Zm9"));
  EXPECT_FALSE(base64_decode("Zm9v!A=="));
  EXPECT_FALSE(base64_decode("Z=9v"));
  // The URL-safe form: "-" and "_" in place of "+" and "/", no padding.
  EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xfe", 3)), "-__-");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
}

TEST(Base64, LenientDecodingSkipsWhiteSpaceAndPadding) {
  struct Case {
    std::string text;
    Result<std::string> expected;
  };
  // Each character adds six bits and only whole bytes come out: "QQ" has 12 bits, giving "A" with
  // four dropped. Errors name the first bad byte, so 0xA9 in the last case is not mentioned.
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},              // closing "=" optional
      {"aG Vs\nbG\r\n8\t=\f", "hello"},  // white space anywhere
      {"aG=Vs==bG8", "hello"},           // "=" inside the text is skipped as well
      {"", ""},
      {"QQ", "A"},
      {"Q", ""},  // six leftover bits are dropped
      {"/+8=", "\xFF\xEF"},
      {"aGV#sbG8", fail("invalid base64 character: '#'")},
      {"aGV\vsbG8", fail(R"(invalid base64 character: '\u{b}')")},  // vertical tab is not skipped
      {"-", fail("invalid base64 character: '-'")},
      {"\x01", fail(R"(invalid base64 character: '\u{1}')")},
      {"'", fail(R"(invalid base64 character: '\'')")},
      {"\\", fail(R"(invalid base64 character: '\\')")},
      {"\xC3\xA9", fail("invalid base64 character: '\xC3\x83'")},  // the byte 0xC3 read as "Ã"
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_lenient(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace torvanel
