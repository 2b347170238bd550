/*
 * Checks how a start colour is parsed from text and kept in a file between runs. The parser
 * accepts only "#" followed by six hex digits, and saving and reading both follow that rule.
 * Reading gives the default whenever the file is missing or unreadable as a colour.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/gtk/start_background.hpp"

namespace torvanel::host::gtk {
namespace {

namespace fs = std::filesystem;

TEST(StartBackground, OnlySixDigitHexIsAColour) {
  struct Case {
    const char* text;
    bool colour;
  };
  // "#+b0811" has the right length, but a lenient number parser would take the sign.
  for (const Case& c :
       {Case{"#0b0811", true}, Case{"#FFFFFF", true}, Case{"#fff", false}, Case{"0b0811", false}, Case{"#0b081", false},
        Case{"#0b08111", false}, Case{"#0g0811", false}, Case{"#+b0811", false}, Case{"", false}})
    EXPECT_EQ(parse_hex_colour(c.text).has_value(), c.colour) << c.text;
  auto orange = parse_hex_colour("#ff8000");
  ASSERT_TRUE(orange);
  EXPECT_DOUBLE_EQ(orange->r, 1.0);
  EXPECT_DOUBLE_EQ(orange->g, 128 / 255.0);
  EXPECT_DOUBLE_EQ(orange->b, 0.0);
}

TEST(StartBackground, TheLastReportedColourIsUsedNextTime) {
  // The process id keeps parallel runs apart.
  const fs::path dir = fs::temp_directory_path() / fs::path("start-background-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "nested" / "start-background";
  const auto fallback = *parse_hex_colour(kDefaultStartBackground);
  auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };

  EXPECT_TRUE(same(read_start_background(file), fallback));
  save_start_background(file, "#102030");
  EXPECT_TRUE(same(read_start_background(file), *parse_hex_colour("#102030")));
  // What is not a colour is not kept, and a damaged file falls back to the default.
  save_start_background(file, "rgb(1, 2, 3)");
  EXPECT_TRUE(same(read_start_background(file), *parse_hex_colour("#102030")));
  std::ofstream(file) << "garbage";
  EXPECT_TRUE(same(read_start_background(file), fallback));
  // An empty path has no result to check; the call just has to return.
  save_start_background({}, "#102030");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvanel::host::gtk
