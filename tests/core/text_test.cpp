#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "core/unicode_case.hpp"

namespace torvanel {
namespace {

using namespace std::literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xEF\xBB\xBF", true},       // byte-order mark
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\x80", false},      // overlong
      {"\xF0\x80\x80\x80", false},  // overlong
      {"\xF0\x9F\x98", false},      // truncated at the end
      {"a\x80", false},             // lone continuation byte
      {"\xFF", false},
      {"\0"sv, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << quote_debug(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98"
       "a",
       kFffd + "a"},  // a truncated sequence is one fault
      {"\xE2\x82"
       "\xE2\x82\xAC",
       kFffd + "\xE2\x82\xAC"},                 // ...and the next sequence survives
      {"x\xE2\x82", "x" + kFffd},               // truncated by the end of input
      {"\xC0\x80", kFffd + kFffd},              // C0 can start nothing
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogate: ED, then two stray bytes
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xFF\xFE", kFffd + kFffd},
      {"\x80\xBF", kFffd + kFffd},
      {"\0\xFF"sv, "\0"s + kFffd},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  for (const auto& c : cases) {
    const std::string out = utf8_lossy(c.bytes);
    EXPECT_EQ(out, c.expected) << quote_debug(c.bytes);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(Utf8, Utf16LittleEndianLossy) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"h\0i\0"sv, "hi"},
      {"\xE9\x00"sv, "\xC3\xA9"},                  // é
      {"\xAC\x20", "\xE2\x82\xAC"},                // €
      {"\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},  // a surrogate pair: U+1F600
      {"\x3D\xD8"
       "a\0"sv,
       kFffd + "a"},  // high surrogate, then no low one
      {"\x00\xDE"
       "a\0"sv,
       kFffd + "a"},                                               // low surrogate alone
      {"a\0\x3D\xD8"sv, "a" + kFffd},                              // high surrogate at the end
      {"\x3D\xD8\x3D\xD8\x00\xDE"sv, kFffd + "\xF0\x9F\x98\x80"},  // the second high pairs
      {"a\0b"sv, "a" + kFffd},                                     // odd final byte
      {"\xFF\xFE"
       "a\0"sv,
       "\xEF\xBB\xBF"
       "a"},  // the mark is kept as U+FEFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf16le_lossy(c.bytes), c.expected) << quote_debug(c.bytes);
}

TEST(Utf8, ProcessOutputPicksUtf8OrUtf16) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"A", "A"},
      {"AB", "AB"},        // too short for UTF-16
      {"A\0B\0"sv, "AB"},  // zero high bytes: UTF-16LE
      {"\xFF\xFE"
       "A\0B"sv,
       "A"},                                     // the mark, then an odd byte dropped
      {"ABCD", "ABCD"},                          // no zero high byte: UTF-8
      {"A\0B"sv, "A\0B"s},                       // odd length: UTF-8
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},  // éé stays UTF-8
      {"A\0BCD\0"sv,
       "A\xE4\x8D\x82"
       "D"},                        // two of three units: UTF-16LE
      {"\xE9\xFF", kFffd + kFffd},  // invalid UTF-8, lossy
  };
  for (const auto& c : cases) EXPECT_EQ(decode_process_output(c.bytes), c.expected) << quote_debug(c.bytes);
}

// "a" (1 byte), "é" (2), "😀" (4), "b" (1): byte offsets 0, 1, 3, 7; length 8.
constexpr std::string_view kMixed =
    "a\xC3\xA9\xF0\x9F\x98\x80"
    "b";

TEST(Utf8, CountsScalarValues) {
  EXPECT_EQ(utf8_scalar_count(""), 0u);
  EXPECT_EQ(utf8_scalar_count("abc"), 3u);
  EXPECT_EQ(utf8_scalar_count(kMixed), 4u);
  EXPECT_EQ(utf8_scalar_count("e\xCC\x81"), 2u);  // e + combining acute: two scalars
}

TEST(Utf8, BoundaryFloorAndTruncation) {
  struct Case {
    std::size_t index;
    std::size_t floor;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {8, 8}, {100, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_char_boundary_floor(kMixed, c.index), c.floor) << c.index;
    EXPECT_EQ(utf8_truncate_bytes(kMixed, c.index), kMixed.substr(0, c.floor)) << c.index;
  }
  EXPECT_EQ(utf8_char_boundary_floor("", 0), 0u);
  EXPECT_EQ(utf8_truncate_bytes("", 5), "");
}

TEST(Utf8, SubstrByScalarIndex) {
  struct Case {
    std::size_t start, count;
    std::string_view expected;
  };
  const Case cases[] = {
      {0, std::string_view::npos, kMixed}, {0, 0, ""},  {0, 1, "a"}, {1, 2, "\xC3\xA9\xF0\x9F\x98\x80"},
      {2, 1, "\xF0\x9F\x98\x80"},          {3, 5, "b"}, {4, 1, ""},  {10, 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_substr(kMixed, c.start, c.count), c.expected) << c.start << "," << c.count;
}

std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

const std::vector<char32_t> kWhiteSpace = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(WhiteSpace, ExactlyTheTwentyFiveCodePoints) {
  ASSERT_EQ(kWhiteSpace.size(), 25u);
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_unicode_whitespace(c)) found.push_back(c);
  EXPECT_EQ(found, kWhiteSpace);
}

TEST(WhiteSpace, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  for (char32_t c : kWhiteSpace) {
    const std::string ws = encode(c);
    EXPECT_EQ(trim_whitespace(ws + ws + "x y" + ws), "x y") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_start_whitespace(ws + "x" + ws), "x" + ws);
    EXPECT_EQ(trim_end_whitespace(ws + "x" + ws), ws + "x");
  }
  // Look like blanks, but are not White_Space: zero width space, byte-order mark, Mongolian
  // vowel separator, and control characters next to the white-space range.
  for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x08}, char32_t{0x1F}}) {
    const std::string s = encode(c) + "x" + encode(c);
    EXPECT_EQ(trim_whitespace(s), s) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, TrimEdges) {
  struct Case {
    std::string_view in, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n ", "", "", ""},
      {"\xE3\x80\x80", "", "", ""},  // U+3000 alone
      {"a", "a", "a", "a"},
      {" \x85", "\x85", "\x85", " \x85"},    // the raw byte 0x85 is not U+0085
      {"\xFF ", "\xFF", "\xFF ", "\xFF"},    // invalid bytes stop trimming
      {" \xC2", "\xC2", "\xC2", " \xC2"},    // a truncated sequence, too
      {"a\xC2\x85", "a", "a\xC2\x85", "a"},  // U+0085 itself is trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_whitespace(c.in), c.both) << quote_debug(c.in);
    EXPECT_EQ(trim_start_whitespace(c.in), c.start) << quote_debug(c.in);
    EXPECT_EQ(trim_end_whitespace(c.in), c.end) << quote_debug(c.in);
  }
}

TEST(WhiteSpace, SplitDropsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  for (char32_t c : kWhiteSpace) {
    const std::string ws = encode(c);
    EXPECT_EQ(split_whitespace(ws + "a" + ws + ws + "b" + ws), (Pieces{"a", "b"})) << std::hex << unsigned(c);
  }
  const std::pair<std::string_view, Pieces> cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"one", {"one"}},
      {"a\xE2\x80\x8B"
       "b c",
       {"a\xE2\x80\x8B"
        "b",
        "c"}},                              // U+200B is not white space
      {"x\xC2 y\xFF", {"x\xC2", "y\xFF"}},  // invalid bytes stay in their piece
  };
  for (const auto& [in, pieces] : cases) EXPECT_EQ(split_whitespace(in), pieces) << quote_debug(in);
}

TEST(WhiteSpace, LengthOfTheCharacterAtAnIndex) {
  const std::tuple<std::string_view, std::size_t, std::size_t> cases[] = {
      {"a\xE2\x80\xAF"
       "b",
       1, 3},  // U+202F
      {"a\xE2\x80\xAF"
       "b",
       2, 0},              // inside a sequence
      {"\xC0\xA0", 0, 0},  // an overlong form is no space
      {" ", 0, 1},
      {"a", 1, 0},  // past the end
  };
  for (const auto& [text, at, length] : cases) EXPECT_EQ(whitespace_length_at(text, at), length) << quote_debug(text);
}

TEST(Case, AsciiOnly) {
  EXPECT_EQ(ascii_lower("\xC3\x80"
                        "BC-xyZ@[`{"),
            "\xC3\x80"
            "bc-xyz@[`{");
  EXPECT_EQ(ascii_upper("stra\xC3\x9F"
                        "e az"),
            "STRA\xC3\x9F"
            "E AZ");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xC3'), '\xC3');

  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_TRUE(ascii_iequals("Content-Type", "cONTENT-tYPE"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(ascii_iequals("a", "ab"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // 0x40 and 0x60 differ by the case bit only

  EXPECT_TRUE(starts_with_ignore_ascii_case("Bearer abc", "bearer "));
  EXPECT_TRUE(starts_with_ignore_ascii_case("x", ""));
  EXPECT_FALSE(starts_with_ignore_ascii_case("bear", "bearer"));
}

TEST(Case, UnicodeLowerUsesFullMapping) {
  struct Case {
    std::string_view in;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"ABC xyz", "abc xyz"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},    // ÀÉÎ -> àéî
      {"\xC4\xB0", "i\xCC\x87"},                                   // İ -> i + combining dot above
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                // ẞ -> ß
      {"\xCE\xA3", "\xCF\x83"},                                    // Σ alone -> σ
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},                    // ΑΣ -> ας (final sigma)
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},    // ΑΣΑ -> ασα
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},  // end of a word
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
      {"A\xFF"
       "B",
       "a" + kFffd + "b"},  // invalid bytes: lossy first
      {"\xED\xA0\x80Z", kFffd + kFffd + kFffd + "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.expected) << quote_debug(c.in);
}

TEST(Lines, SplitLikeLineReaders) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a"), Lines{"a"});
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("\n"), Lines{""});
  EXPECT_EQ(split_lines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\rb\r"), Lines{"a\rb\r"});  // a lone CR is content
}

TEST(QuoteDebug, EscapesLikeADebugPrint) {
  struct Case {
    std::string_view in;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"/tmp/a b/.tmpXyZ123", R"("/tmp/a b/.tmpXyZ123")"},
      {R"(C:\dir\"x")", R"("C:\\dir\\\"x\"")"},
      {"\t\r\n\0"sv, R"("\t\r\n\0")"},
      {"\x01\x1B\x7F\xC2\x85", R"("\u{1}\u{1b}\u{7f}\u{85}")"},
      {"caf\xC3\xA9'", "\"caf\xC3\xA9'\""},
      {"a\xFF\xF0\x9F\x98", R"("a\xFF\xF0\x9F\x98")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_debug(c.in), c.expected);
}

TEST(Hex, DigitsAndLowerCaseEncoding) {
  for (char c : std::string_view("0123456789abcdefABCDEF")) EXPECT_TRUE(is_hex_digit(c)) << c;
  for (char c : std::string_view("gG/:@`x \xFF")) {
    EXPECT_FALSE(is_hex_digit(c)) << c;
    EXPECT_EQ(hex_digit_value(c), -1) << c;
  }
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_lower(""), "");
  EXPECT_EQ(hex_lower("\x00\x01\x7F\x80\xAB\xFF"sv), "00017f80abff");
}

// The two '+' rules share everything else: a "%" needs two hexadecimal digits right after it,
// and the result is bytes, not text.
TEST(PercentDecode, PlusIsLiteralOrASpace) {
  struct Case {
    std::string_view in;
    std::string_view literal_plus;
    std::string_view plus_space;
  };
  const Case cases[] = {
      {"a%2Bb+c", "a+b+c", "a+b c"},
      {"100%zz", "100%zz", "100%zz"},
      {"x%4", "x%4", "x%4"},
      {"%", "%", "%"},
      {"%%41", "%A", "%A"},
      {"%4a%4A", "JJ", "JJ"},
      {"%e2%82%ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%ff%00", "\xFF\x00"sv, "\xFF\x00"sv},
      {"++", "++", "  "},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in, PlusSign::Literal), c.literal_plus) << c.in;
    EXPECT_EQ(percent_decode(c.in, PlusSign::Space), c.plus_space) << c.in;
  }
}

TEST(PercentEncode, OnlyUnreservedBytesStayAndDecodingUndoesIt) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"~a.Z-_9", "~a.Z-_9"},   {"\xC3\xA9", "%C3%A9"}, {"a b&c", "a%20b%26c"}, {"+/%?", "%2B%2F%25%3F"}, {"", ""},
      {"\x00\xFF"sv, "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_decode(percent_encode(c.in), PlusSign::Space), c.in) << c.in;
  }
}

}  // namespace
}  // namespace torvanel
