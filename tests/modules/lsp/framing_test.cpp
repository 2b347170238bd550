/*
 * Feeds byte strings to the frame reader in chosen pieces and compares the bodies and error texts
 * that come out, and checks the header written for outgoing messages. The reader keeps unfinished
 * bytes between calls, so one reader must receive the chunks of a stream in order. Frames
 * completed by a read are collected in a batch, and the helper passes that batch on just when the
 * read succeeds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/lsp/framing.hpp"

namespace torvanel::lsp {
namespace {

using namespace std::string_literals;

// Strings print readably when a comparison fails, and they hold arbitrary bytes, so nothing is
// lost for bodies with zeros or non-ASCII text.
std::vector<std::string> texts(const std::vector<Body>& bodies) {
  std::vector<std::string> out;
  for (const auto& b : bodies) out.emplace_back(b.begin(), b.end());
  return out;
}

// Feeds each chunk as one read; answers the bodies, or the error's text.
struct Outcome {
  // Bodies of the reads before a failure stay here, so this can be filled while `error` is set as
  // well.
  std::vector<std::string> bodies;
  std::string error;
};
Outcome feed_all(const std::vector<std::string>& chunks) {
  FrameReader reader;
  Outcome out;
  for (const auto& chunk : chunks) {
    // A new batch for each read is what allows the frames of a failing read to be dropped without
    // touching earlier ones.
    std::vector<Body> batch;
    auto fed = reader.feed(chunk, batch);
    if (!fed) {
      out.error = fed.error().text();
      return out;  // the batch of the failing read is dropped
    }
    for (auto& b : texts(batch)) out.bodies.push_back(std::move(b));
  }
  return out;
}

// The length counts bytes and not characters: h, two bytes for the accented letter, and llo make
// 6. The last literal is cut before `b` because b is a hex digit and would be taken into the
// escape.
TEST(LspFraming, WritesOneLengthHeaderCountingBytes) {
  EXPECT_EQ(frame_message(""), "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(frame_message("h\xC3\xA9llo"), "Content-Length: 6\r\n\r\nh\xC3\xA9llo");
  EXPECT_EQ(frame_message("a\xC3\xA9"
                          "b"),
            "Content-Length: 4\r\n\r\na\xC3\xA9"
            "b");
}

// Digits with an optional plus sign are accepted; a minus sign, inner spaces and an empty value
// are refused. The largest 64-bit number still parses, and one more gives no value instead of
// wrapping around to 0.
TEST(LspFraming, ContentLengthValues) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"0", 0},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"-1", {}},
      {"++1", {}},
      {"1 2", {}},
      {"1.0", {}},
      {"x", {}},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.expected) << '"' << c.value << '"';
}

TEST(LspFraming, AFrameSplitAtEveryOffsetYieldsOneMessage) {
  const std::string frame = "Content-Length: 5\r\n\r\nhello";
  // The frame has 26 bytes, so this makes 27 cuts. At both ends one of the chunks is empty, and an
  // empty read must be harmless.
  for (std::size_t at = 0; at <= frame.size(); ++at) {
    auto out = feed_all({frame.substr(0, at), frame.substr(at)});
    EXPECT_EQ(out.bodies, std::vector<std::string>{"hello"}) << "split at " << at;
    EXPECT_EQ(out.error, "");
  }
  // One byte per read, too: the terminator search resumes just before the old end.
  std::vector<std::string> bytes;
  // Two frames back to back, so the reader must also start cleanly on a new header after finishing
  // a body.
  for (char c : frame + frame) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_all(bytes).bodies, (std::vector<std::string>{"hello", "hello"}));
}

TEST(LspFraming, HeaderBlocks) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> bodies;
    std::string error;
  };
  // One byte over the cap of 64 * 1024 * 1024. The case sends a header and no body, so the refusal
  // has to come from the announced length alone, before memory is needed for it.
  const std::string cap_error = "lsp frame Content-Length 67108865 exceeds cap 67108864";
  // A header block ends at the empty line; lines in it that are not a length are skipped, which
  // lets a server's banner pass. With two lengths the first counts, so of `ab` one byte is the
  // body and `b` stays behind as the start of the next frame.
  const Case cases[] = {
      {"two frames in one read", "Content-Length: 1\r\n\r\naContent-Length: 2\r\n\r\nbc", {"a", "bc"}, ""},
      {"name in any case, value padded", "content-LENGTH:  12 \r\n\r\n{\"a\":\"bcd\"}x", {"{\"a\":\"bcd\"}x"}, ""},
      {"plus sign", "Content-Length: +3\r\n\r\nabc", {"abc"}, ""},
      {"leading zeros", "Content-Length: 007\r\n\r\n1234567", {"1234567"}, ""},
      {"type before", "Content-Type: x\r\nContent-Length: 2\r\n\r\nok", {"ok"}, ""},
      {"type after", "Content-Length: 2\r\nContent-Type: x\r\n\r\nok", {"ok"}, ""},
      {"banner lines", "server starting\r\nready\r\nContent-Length: 2\r\n\r\nok", {"ok"}, ""},
      {"first length counts", "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", {"a"}, ""},
      {"empty body", "Content-Length: 0\r\n\r\n", {""}, ""},
      {"no length", "Content-Type: x\r\n\r\n", {}, "lsp frame missing Content-Length header"},
      {"non-UTF-8 line first", "\xFF\xFE\r\nContent-Length: 1\r\n\r\na", {}, "lsp frame missing Content-Length header"},
      {"minus one", "Content-Length: -1\r\n\r\n", {}, "lsp frame invalid Content-Length: -1"},
      {"empty value", "Content-Length:   \r\n\r\n", {}, "lsp frame invalid Content-Length: "},
      {"over the cap", "Content-Length: 67108865\r\n\r\n", {}, cap_error},
      {"body not UTF-8 drops the read's earlier frames",
       "Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\n\xFF",
       {},
       "lsp frame payload is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto out = feed_all({c.bytes});
    EXPECT_EQ(out.bodies, c.bodies) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
  }
  // Frames of earlier reads were posted; only the failing read's are lost.
  auto out = feed_all({"Content-Length: 1\r\n\r\na", "Content-Length: 1\r\n\r\nbContent-Length: 1\r\n\r\n\xFF"});
  // In the second read `b` was complete before the bad body came, and it is lost with it; `a` had
  // already been handed over.
  EXPECT_EQ(out.bodies, std::vector<std::string>{"a"});
  EXPECT_EQ(out.error, "lsp frame payload is not valid UTF-8");
}

// The cap itself is allowed. The body arrives in pieces of the usual read size, so this also shows
// a large frame being gathered over many reads before a single body comes out.
TEST(LspFraming, ABodyOfExactlyTheCapIsRead) {
  FrameReader reader;
  std::vector<Body> batch;
  ASSERT_TRUE(reader.feed("Content-Length: 67108864\r\n\r\n", batch));
  const std::string piece(FrameReader::kReadSize, 'x');
  for (std::uint64_t sent = 0; sent < kFrameCap; sent += piece.size()) ASSERT_TRUE(reader.feed(piece, batch));
  // Asserted so that the index on the next line is valid.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].size(), kFrameCap);
}

}  // namespace
}  // namespace torvanel::lsp
