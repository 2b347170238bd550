/*
 * Tests how plain structs are written to and read from JSON through a field table that each one
 * declares in json_fields. The table sets the key order for writing, the positions for the array
 * form, and what an absent or null value means. The tests write structs and compare the exact
 * text, read objects and arrays back, and compare full error messages. parse takes text, while
 * read takes a value that is already parsed.
 */
#include <gtest/gtest.h>

#include "core/json_record.hpp"

namespace torvanel::recordtest {

struct Part {
  std::string name;
  std::uint32_t size = 0;
};
// Declared in the namespace of Part, outside the unnamed one, so argument-dependent lookup on
// Of<Part> can find it.
constexpr auto json_fields(jsonrecord::Of<Part> r) {
  return r.table("Part", r.field("name", &Part::name), r.field("size", &Part::size));
}

// Keys deliberately out of alphabetical order, so the writer shows it keeps the table's.
struct Entry {
  std::string zeta;
  std::optional<std::string> note;   // absent when empty
  std::optional<std::int64_t> code;  // null when empty
  std::vector<Part> parts;
  bool alpha = false;
  std::uint16_t retries = 3;  // defaulted: keeps 3 when absent
};
constexpr auto json_fields(jsonrecord::Of<Entry> r) {
  using R = Entry;
  // The kind of entry decides how emptiness is handled: an empty optional under field is left out,
  // under nullable it is written as null, and defaulted keeps the member's initial value on
  // reading.
  return r.table("Entry", r.field("zeta", &R::zeta), r.field("note", &R::note), r.nullable("code", &R::code),
                 r.field("parts", &R::parts), r.field("alpha", &R::alpha), r.defaulted("retries", &R::retries));
}

struct Stats {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};
constexpr auto json_fields(jsonrecord::Of<Stats> r) {
  // Computed keys are written but not read. One that returns an empty optional is left out, so
  // "note" appears only when after is 0.
  return r.table("Stats", r.field("before", &Stats::before), r.field("after", &Stats::after),
                 r.computed("freed", [](const Stats& s) { return s.before - s.after; }),
                 r.computed("note", [](const Stats& s) { return s.after ? std::nullopt : std::optional("empty"); }));
}

// A list that may be left out but never given as null, and optional values that the array
// form must still reach: by name both may be absent; by position the array may stop only
// after the last positional one.
struct Request {
  std::string id;
  std::optional<std::string> bot;
  std::vector<std::string> roots;
  std::optional<std::string> key;
  std::vector<std::string> extra;
};
constexpr auto json_fields(jsonrecord::Of<Request> r) {
  using R = Request;
  // By position, id, bot, roots and key must be present, with null allowed for bot and key, and
  // only extra may be cut off. So ["a",null,[],null] reads, while three elements fail, though the
  // message speaks of 5.
  return r.table("Request", r.field("id", &R::id), r.positional("bot", &R::bot), r.given("roots", &R::roots),
                 r.positional("key", &R::key), r.given("extra", &R::extra));
}

namespace {

TEST(JsonRecord, GivenAndPositionalFields) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"id":"a"})", ""},
      {R"({"id":"a","bot":null,"key":null})", ""},
      {R"({"id":"a","roots":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","extra":null})", "invalid type: null, expected a sequence"},
      {R"(["a",null,[],null])", ""},
      {R"(["a",null,[],null,["x"]])", ""},
      {R"(["a",null,[]])", "invalid length 3, expected struct Request with 5 elements"},
      {R"(["a"])", "invalid length 1, expected struct Request with 5 elements"},
      {R"(["a",null,null,null])", "invalid type: null, expected a sequence"},
      {R"(["a",null,[],null,[],1])", "invalid length 6, expected struct Request with 5 elements"},
  };
  for (const auto& c : cases) {
    auto r = jsonrecord::parse<Request>(c.text);
    // An empty expected text begins with its terminating zero, which marks the cases that must
    // read.
    if (*c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
  auto full = jsonrecord::parse<Request>(R"(["a","b",["r"],"k",["x"]])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->bot, "b");
  EXPECT_EQ(full->roots, std::vector<std::string>{"r"});
  EXPECT_EQ(full->key, "k");
  EXPECT_EQ(full->extra, std::vector<std::string>{"x"});
}

TEST(JsonRecord, WritesKeysInTableOrderAndOptionalsTheirOneWay) {
  Entry e{"z", std::nullopt, std::nullopt, {{"a", 1}, {"b", 2}}, true, 3};
  EXPECT_EQ(
      dump_json(jsonrecord::write(e)),
      R"({"zeta":"z","code":null,"parts":[{"name":"a","size":1},{"name":"b","size":2}],"alpha":true,"retries":3})");
  e.note = "n";
  e.code = -4;
  e.parts.clear();
  EXPECT_EQ(dump_json(jsonrecord::write(e)),
            R"({"zeta":"z","note":"n","code":-4,"parts":[],"alpha":true,"retries":3})");
  EXPECT_EQ(dump_json(jsonrecord::write(Stats{10, 4})), R"({"before":10,"after":4,"freed":6})");
  EXPECT_EQ(dump_json(jsonrecord::write(Stats{10, 0})), R"({"before":10,"after":0,"freed":10,"note":"empty"})");
  EXPECT_EQ(dump_json(jsonrecord::write(std::vector<Part>{{"x", 0}})), R"([{"name":"x","size":0}])");
}

TEST(JsonRecord, ReadsWhatItWrites) {
  const Entry e{"z", "n", 7, {{"a", 1}}, true, 9};
  // The second entry has retries 0, unlike the default 3, so a value lost on the way would show.
  // Entry defines no equality, hence the comparison of written text.
  for (const Entry& original : {e, Entry{"only", std::nullopt, std::nullopt, {}, false, 0}}) {
    auto back = jsonrecord::parse<Entry>(dump_json(jsonrecord::write(original)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(dump_json(jsonrecord::write(*back)), dump_json(jsonrecord::write(original)));
  }
  // By position too, in table order; a defaulted field past the end keeps its initial value.
  auto positional = jsonrecord::read<Entry>(json::parse(R"(["z",null,null,[["p",5]],true])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->parts.at(0).name, "p");
  // The nested part was given by position as well, as ["p",5].
  EXPECT_EQ(positional->parts.at(0).size, 5u);
  EXPECT_EQ(positional->retries, 3);
  // Absent or null optionals and defaulted fields read as empty / initial.
  auto sparse = jsonrecord::read<Entry>(json::parse(R"({"zeta":"z","parts":[],"alpha":false,"retries":null})"));
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_FALSE(sparse->note);
  EXPECT_FALSE(sparse->code);
  EXPECT_EQ(sparse->retries, 3);
}

TEST(JsonRecord, ReaderErrorsAreTheRecordReaders) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Problems inside a nested part are reported without the path to it. 70000 is refused because
  // u16 ends at 65535. The array of four stops before alpha, which is required; a fifth element
  // would do, since only retries may be missing at the end.
  const Case cases[] = {
      {R"({"zeta":"z","parts":[]})", "missing field `alpha`"},
      {R"({"parts":[],"alpha":true})", "missing field `zeta`"},  // the first in table order wins
      {R"({"zeta":"z","zeta":"y","parts":[],"alpha":true})", "duplicate field `zeta`"},
      {R"({"zeta":"z","parts":[{"name":"a","size":1,"size":2}],"alpha":true})", "duplicate field `size`"},
      {R"({"zeta":"z","parts":[{"name":"a"}],"alpha":true})", "missing field `size`"},
      {R"({"zeta":"z","parts":[],"alpha":true,"retries":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"zeta":1,"parts":[],"alpha":true})", "invalid type: integer `1`, expected a string"},
      {R"(["z",null,null,[]])", "invalid length 4, expected struct Entry with 6 elements"},
      {R"("z")", "invalid type: string \"z\", expected struct Entry"},
  };
  for (const auto& c : cases) {
    auto r = jsonrecord::parse<Entry>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A computed key is not one of the fields the reader counts.
  EXPECT_EQ(jsonrecord::read<Stats>(json::parse("[1,2,3]")).error(),
            "invalid length 3, expected struct Stats with 2 elements");
}

}  // namespace
}  // namespace torvanel::recordtest
