/*
 * Table-driven checks of three JSON text readers, the typed reads built on parsed values, and the
 * dump functions. A strict parse turns a repeated key into an error, a lenient one accepts it, and
 * the argument parse keeps the lenient value while noting which top-level members hold a repeat.
 * The typed reads go from a parsed value to a C++ value or an error, and `RecordReader` gathers
 * several of them into one struct. Error texts are compared in full in most cases, so rewording a
 * message means changing the tables here.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace torvanel {
namespace {

using namespace jsonread;

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // The message names the repeated key alone, without the path to it: a repeat inside `outer`
  // reports `k`, not `outer.k`.
  const Case cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"outer":{"k":1,"k":2}})", "duplicate field `k`"},
      {R"([{"k":1},{"k":2}])", nullptr},  // same key in sibling objects is fine
      {R"({"k":{"k":1}})", nullptr},      // and in nested objects
      {R"({"x":[{"y":1,"y":1}]})", "duplicate field `y`"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    if (c.error) {
      // ASSERT ends the test here on an unexpected success, before `error()` is asked of a result
      // that has none.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    }
  }
  // Text cut off after the colon is also refused. No wording is compared, only the failure.
  EXPECT_FALSE(parse_json_strict("{\"a\":"));
  EXPECT_TRUE(parse_json("{\"a\":1,\"a\":2}"));  // the lenient reader keeps the last
}

TEST(ArgumentJson, NotesEachArgumentThatRepeatsAKey) {
  struct Case {
    const char* text;
    // Maps compare with `==` only when their types match, comparator included, so `std::less<>` is
    // spelled out here to agree with the type of `doubled`.
    std::map<std::string, std::string, std::less<>> doubled;
  };
  // A repeat deep inside an argument is filed under the top-level member that holds it. One
  // message is kept for each member: in the third case `K` repeats before `id` does, so `entry`
  // reports `K`. A repeat of the top-level key itself is filed under that key.
  const Case cases[] = {
      {R"({"entry":{"id":"a","name":"n"},"id":"x"})", {}},
      {R"({"entry":{"id":"a","id":"b"}})", {{"entry", "duplicate field `id`"}}},
      {R"({"entry":{"env":{"K":"1","K":"2"},"id":"a","id":"b"}})", {{"entry", "duplicate field `K`"}}},
      {R"({"agentId":"a","agentId":"b","entry":[{"k":1,"k":2}]})",
       {{"agentId", "duplicate field `agentId`"}, {"entry", "duplicate field `k`"}}},
      {R"([{"k":1,"k":2}])", {}},  // no members to name
  };
  for (const auto& c : cases) {
    auto r = parse_json_arguments(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->doubled, c.doubled) << c.text;
    // In the case with two `agentId` members this means the value is "b", the last one, even
    // though the repeat is noted.
    EXPECT_EQ(r->value, *parse_json(c.text)) << c.text;  // the value itself is the lenient one
  }
  // A repeated key is only noted, but text that does not parse is still an error.
  EXPECT_FALSE(parse_json_arguments("{\"a\":"));
}

// Writes `open` and `close` `depth` times each around `inner`: depth 2 with "[", "1" and "]" gives
// "[[1]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Json, BothReadersRefuseNestingPastTheLimit) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {nested(512, "[", "1", "]"), nullptr},
      {nested(512, "{\"k\":", "1", "}"), nullptr},
      {nested(513, "[", "1", "]"), "JSON nests deeper than 512 levels at line 1, column 513"},
      {nested(100000, "{\"a\":", "null", "}"), "JSON nests deeper than 512 levels at line 1, column 2561"},
      {"[\n" + nested(512, " [", "", "]") + "]", "JSON nests deeper than 512 levels at line 2, column 1024"},
      // Brackets inside strings, escaped quotes included, open nothing.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", nullptr},
      // Depth is counted, not brackets: two documents 300 deep stay under the limit, and the
      // parser refuses the second.
      {nested(300, "[", "", "]") + nested(300, "[", "", "]"), "syntax"},
  };
  for (const auto& c : cases) {
    // The loop takes both functions through one pointer type, so the two readers must keep the
    // same signature.
    for (auto reader : {&parse_json, &parse_json_strict}) {
      auto r = reader(c.text);
      if (!c.error) {
        EXPECT_TRUE(r) << c.text.substr(0, 40) << ": " << (r ? "" : r.error());
      } else if (std::string_view(c.error) == "syntax") {
        ASSERT_FALSE(r);  // two documents in a row: refused by the parser, not the depth check
        // Only the absence of the depth message is checked, which leaves the parser free to word
        // its own error.
        EXPECT_EQ(r.error().find("nests deeper"), std::string::npos) << r.error();
      } else {
        ASSERT_FALSE(r) << c.text.substr(0, 40);
        EXPECT_EQ(r.error(), c.error);
      }
    }
  }
}

// An integer that does not fit the target is an "invalid value", while a value of another kind is
// an "invalid type". The fraction 1.5 and the string "7" are of the second sort: neither is
// rounded or converted.
TEST(JsonRead, IntegerKindsAreRangeChecked) {
  EXPECT_EQ(read<std::uint16_t>(json(65535)).value(), 65535);
  EXPECT_EQ(read<std::uint16_t>(json(70000)).error(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read<std::uint32_t>(json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read<std::uint32_t>(json(1.5)).error(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read<std::uint32_t>(json("7")).error(), "invalid type: string \"7\", expected u32");
  // The lowest `std::int8_t` is -128, so -129 is the first value below the range.
  EXPECT_EQ(read<std::int8_t>(json(-129)).error(), "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(read<std::int64_t>(json(-5)).value(), -5);
  // 2^64 - 1 fits unsigned 64 bits but not signed, so the same number succeeds here and fails in
  // the next check, printed unsigned in the message.
  EXPECT_EQ(read<std::uint64_t>(json(18446744073709551615ULL)).value(), 18446744073709551615ULL);
  EXPECT_EQ(read<std::int64_t>(json(18446744073709551615ULL)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(read<bool>(json(nullptr)).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read<std::string>(json::array()).error(), "invalid type: sequence, expected a string");
  // The error of the element is passed on as it is, without its index in the array.
  EXPECT_EQ(read<std::vector<std::string>>(json{"a", 1}).error(), "invalid type: integer `1`, expected a string");
  EXPECT_FALSE(read<std::optional<std::string>>(json(nullptr)).value().has_value());
  // Integers are accepted where a double is wanted, though not the other way round.
  EXPECT_EQ(read<double>(json(2)).value(), 2.0);
}

// The result is the position of the name in the given list, so the order of that list is part of
// the meaning: "manual" is 1 and "off" is 2.
TEST(JsonRead, EnumsAsStringOrOneKeyObject) {
  constexpr std::string_view kModes[] = {"auto", "manual", "off"};
  EXPECT_EQ(read_variant(json("manual"), kModes, "Mode").value(), 1u);
  EXPECT_EQ(read_variant(json{{"off", nullptr}}, kModes, "Mode").value(), 2u);
  // Names are compared with case, so "Auto" does not match "auto".
  EXPECT_EQ(read_variant(json("Auto"), kModes, "Mode").error(),
            "unknown variant `Auto`, expected one of `auto`, `manual`, `off`");
  constexpr std::string_view kTwo[] = {"a", "b"};
  // The wording follows the length of the list: one name stands alone, two are joined by "or", and
  // three are introduced by "one of".
  EXPECT_EQ(read_variant(json("c"), kTwo, "T").error(), "unknown variant `c`, expected `a` or `b`");
  constexpr std::string_view kOne[] = {"a"};
  EXPECT_EQ(read_variant(json("c"), kOne, "T").error(), "unknown variant `c`, expected `a`");
  // The enum's own name shows up only when the value has the wrong kind; an unknown name is
  // answered with the list instead.
  EXPECT_EQ(read_variant(json(3), kModes, "Mode").error(), "invalid type: integer `3`, expected enum Mode");
}

struct Attachment {
  std::string mime;
  std::optional<std::string> name;
  std::int64_t size = 0;
};

// Reads the fields one after another and asks for errors once, at the end. The reads hand back
// plain values even on failure, so `a` may be used only after `finish()` has succeeded. In the
// array form the fields are matched by position, so the order of these calls is the order of the
// elements, and the 3 must agree with their number.
Result<Attachment> read_attachment(const json& v) {
  RecordReader r(v, "Attachment", 3);
  Attachment a;
  a.mime = r.required<std::string>("mimeType");
  a.name = r.optional<std::optional<std::string>>("name");
  // The fallback of -1 differs from the member's default of 0, which lets the tests tell that it
  // came from this call.
  a.size = r.optional<std::int64_t>("size", -1);
  TRY_STATUS(r.finish());
  return a;
}

TEST(RecordReader, ObjectAndArrayForms) {
  // The member `extra` matches no read and is ignored rather than refused.
  auto full = read_attachment(json{{"mimeType", "image/png"}, {"name", "x"}, {"size", 3}, {"extra", true}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->mime, "image/png");
  EXPECT_EQ(full->name, "x");
  EXPECT_EQ(full->size, 3);

  auto nulls = read_attachment(json{{"mimeType", "a"}, {"size", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->size, -1);  // null optional = absent

  EXPECT_EQ(read_attachment(json{{"name", "x"}}).error(), "missing field `mimeType`");
  EXPECT_EQ(read_attachment(json{{"mimeType", 1}}).error(), "invalid type: integer `1`, expected a string");

  // An array may stop early if the missing elements are optional: two elements leave `size` at -1.
  // An empty array lacks the required first one, and four elements are too many; both are reported
  // as a wrong length.
  auto arr = read_attachment(json::array({"text/plain", nullptr}));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->size, -1);
  EXPECT_EQ(read_attachment(json::array()).error(), "invalid length 0, expected struct Attachment with 3 elements");
  EXPECT_EQ(read_attachment(json::array({"a", "b", 1, 2})).error(),
            "invalid length 4, expected struct Attachment with 3 elements");
  EXPECT_EQ(read_attachment(json("x")).error(), "invalid type: string \"x\", expected struct Attachment");
}

TEST(JsonDump, ReplacesInvalidUtf8AndKeepsOrder) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the letter b
  // would be read as part of `\xff`.
  json v = std::string(
      "a\xff"
      "b");
  // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character: one bad byte
  // becomes three, and the text around it stays.
  EXPECT_EQ(dump_json(v),
            "\"a\xef\xbf\xbd"
            "b\"");
  // The two object types differ in member order: `ordered_json` keeps the order of insertion, z
  // then a, while `json` sorts by key and writes a first.
  ordered_json o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(dump_json(o), R"({"z":1,"a":2})");
  json s;
  s["z"] = 1;
  s["a"] = 2;
  EXPECT_EQ(dump_json(s), R"({"a":2,"z":1})");
  EXPECT_EQ(dump_json_pretty(json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

}  // namespace
}  // namespace torvanel
