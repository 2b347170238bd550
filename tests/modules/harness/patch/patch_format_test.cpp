// The multi-file patch text: framing, the three operations, hunks, and every error verbatim.
#include <gtest/gtest.h>

#include "modules/harness/patch/patch_format.hpp"

namespace torvanel::harness {
namespace {

using Kind = PatchOperation::Kind;
using Lines = std::vector<std::string>;

// Feeds whole patch texts to parse_patch and compares the result with a list of operations or with
// an exact error string. The three builders fill a PatchOperation by position and leave the fields
// a kind does not use empty, so a single comparison covers kind, path, content, move target and
// hunks. Both tests are tables, and a failing row prints its name or its patch text.
PatchOperation add(std::string path, std::string content) {
  return {Kind::Add, std::move(path), std::move(content), {}, {}};
}
PatchOperation remove(std::string path) { return {Kind::Remove, std::move(path), {}, {}, {}}; }
// The content field stays empty, because an update carries its text in the hunks. An empty move_to
// means the file keeps its name.
PatchOperation update(std::string path, std::optional<std::string> move_to, std::vector<PatchHunk> hunks) {
  return {Kind::Update, std::move(path), {}, std::move(move_to), std::move(hunks)};
}

// A hunk is two lists, the lines before and the lines after. Context goes into both, a minus line
// into the first and a plus line into the second: ctx, -old, +new gives {ctx, old} and {ctx, new}.
// Text after @@ does not appear in the parsed hunk.
TEST(PatchFormat, ParsesOperationsInOrder) {
  struct Case {
    const char* name;
    std::string patch;
    std::vector<PatchOperation> ops;
  };
  // Blank lines depend on where they stand. In an added file one becomes an empty line, before the
  // first hunk it is skipped, and inside a hunk it is empty context on both sides, so -a and a
  // blank give {"a", ""} and {""}. Paths lose their surrounding blanks.
  const Case cases[] = {
      {"all three kinds, text outside the markers ignored",
       "preamble\n*** Begin Patch\n*** Add File: a.txt\n+one\n+two\n*** Delete File:  old.txt \n"
       "*** Update File: src/m.rs\n@@ fn main\n ctx\n-old\n+new\nbare context\n*** End Patch\ntrailer\n",
       {add("a.txt", "one\ntwo\n"), remove("old.txt"),
        update("src/m.rs", std::nullopt, {PatchHunk{{"ctx", "old", "bare context"}, {"ctx", "new", "bare context"}}})}},
      {"indented markers with trailing blanks",
       "   *** Begin Patch  \n*** Delete File: x\n\t*** End Patch \t\n",
       {remove("x")}},
      {"CRLF parses like LF",
       "*** Begin Patch\r\n*** Add File: a\r\n+a\r\n+b\r\n*** End Patch\r\n",
       {add("a", "a\nb\n")}},
      {"add directly followed by a header has empty content",
       "*** Begin Patch\n*** Add File: empty\n*** Delete File: d\n*** End Patch",
       {add("empty", ""), remove("d")}},
      {"a blank line after the last body line adds an empty line",
       "*** Begin Patch\n*** Add File: a\n+a\n+b\n\n*** End Patch\n",
       {add("a", "a\nb\n\n")}},
      {"End of File closes the hunk and is dropped",
       "*** Begin Patch\n*** Update File: f\n@@\n-x\n+y\n*** End of File\n*** End Patch\n",
       {update("f", std::nullopt, {PatchHunk{{"x"}, {"y"}}})}},
      {"the same hunk without End of File",
       "*** Begin Patch\n*** Update File: f\n@@\n-x\n+y\n*** End Patch\n",
       {update("f", std::nullopt, {PatchHunk{{"x"}, {"y"}}})}},
      {"pure rename",
       "*** Begin Patch\n*** Update File: a.rs\n*** Move to:  b.rs \n*** End Patch\n",
       {update("a.rs", "b.rs", {})}},
      {"rename with two hunks; blank lines inside a hunk are empty context; blanks before the first hunk skipped",
       "*** Begin Patch\n*** Update File: a\n*** Move to: b\n\n@@ one\n-a\n\n@@ two\n+c\n*** End Patch\n",
       {update("a", "b", {PatchHunk{{"a", ""}, {""}}, PatchHunk{{}, {"c"}}})}},
  };
  for (const auto& c : cases) {
    auto ops = parse_patch(c.patch);
    // Stops at the first failed parse, because the next line dereferences the result.
    ASSERT_TRUE(ops) << c.name << ": " << ops.error();
    EXPECT_EQ(*ops, c.ops) << c.name;
  }
}

TEST(PatchFormat, ErrorsVerbatim) {
  struct Case {
    std::string patch;
    const char* error;
  };
  // The footer counts only after the header, so a text with the two swapped reports a missing
  // footer. An offending line is quoted with its quotes, backslashes and tabs escaped, and with
  // its leading blanks kept. An update needs at least one hunk unless it has a move line, which is
  // why the last row fails while a pure rename parses.
  const Case cases[] = {
      {"*** Add File: a\n*** End Patch\n", "missing `*** Begin Patch` header"},
      {"", "missing `*** Begin Patch` header"},
      {"*** End Patch\n*** Begin Patch\n*** Delete File: a\n", "missing `*** End Patch` footer"},
      {"*** Begin Patch\n\n  \n*** End Patch\n", "patch contains no file operations"},
      {"*** Begin Patch\nsay \"hi\" \\ now\tok\n*** End Patch\n",
       R"(unexpected patch directive: "say \"hi\" \\ now\tok")"},
      // A header must start at column 0.
      {"*** Begin Patch\n  *** Delete File: a\n*** End Patch\n",
       R"(unexpected patch directive: "  *** Delete File: a")"},
      {"*** Begin Patch\n*** Add File: n.txt\n+ok\nno plus\n*** End Patch\n",
       R"(invalid line in `*** Add File: n.txt`: "no plus")"},
      {"*** Begin Patch\n*** Update File: u.rs\n-x\n*** End Patch\n",
       R"(unexpected line in `*** Update File: u.rs`: "-x")"},
      // A move line only counts directly after its header.
      {"*** Begin Patch\n*** Update File: u.rs\n@@\n x\n*** Move to: v.rs\n*** End Patch\n",
       R"(unexpected line in `*** Update File: u.rs`: "*** Move to: v.rs")"},
      {"*** Begin Patch\n*** Update File: u.rs\n\n*** Delete File: z\n*** End Patch\n",
       "`*** Update File: u.rs` has no `@@` hunks"},
  };
  for (const auto& c : cases) {
    auto ops = parse_patch(c.patch);
    ASSERT_FALSE(ops) << c.patch;
    EXPECT_EQ(ops.error(), c.error) << c.patch;
  }
}

}  // namespace
}  // namespace torvanel::harness
