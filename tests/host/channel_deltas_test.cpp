/*
 * Checks that a queued streaming message takes in the text of the next one when both are plain
 * deltas of the same part, and that any other pair is refused with the queued message left as it
 * was.
 */
#include "host/channel_deltas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvanel::host {
namespace {

ordered_json delta(const std::string& type, const std::string& id, const std::string& text) {
  return ordered_json{{"type", type}, {"id", id}, {"delta", text}};
}

// Deltas of one part join in order; anything else stays a message of its own, unchanged.
TEST(ChannelDeltas, JoinsOnlyConsecutiveDeltasOfOnePart) {
  auto queued = delta("text-delta", "txt-0", "Hel");
  EXPECT_TRUE(join_delta(queued, delta("text-delta", "txt-0", "lo")));
  // An empty delta still counts as joined, though it adds no text.
  EXPECT_TRUE(join_delta(queued, delta("text-delta", "txt-0", "")));
  EXPECT_EQ(queued, delta("text-delta", "txt-0", "Hello"));

  auto thinking = delta("reasoning-delta", "rsn-0", "a");
  EXPECT_TRUE(join_delta(thinking, delta("reasoning-delta", "rsn-0", "b")));
  EXPECT_EQ(thinking, delta("reasoning-delta", "rsn-0", "ab"));

  // Each differs from a joinable delta in one respect. The one with an extra field would lose that
  // field in a join, and the last two have no text to append: a number, and a value that is not an
  // object.
  const std::vector<ordered_json> apart = {
      delta("text-delta", "txt-1", "x"),       // another part
      delta("reasoning-delta", "txt-0", "x"),  // another kind of part
      ordered_json{{"type", "text-end"}, {"id", "txt-0"}},
      ordered_json{{"type", "text-delta"}, {"id", "txt-0"}, {"delta", "x"}, {"providerMetadata", 1}},
      ordered_json{{"type", "text-delta"}, {"id", "txt-0"}, {"delta", 5}},
      ordered_json("text-delta"),
  };
  for (const auto& next : apart) {
    auto before = delta("text-delta", "txt-0", "Hello");
    EXPECT_FALSE(join_delta(before, next)) << next.dump();
    EXPECT_EQ(before, delta("text-delta", "txt-0", "Hello"));
    // The same pair the other way round: the odd message is now the queued one and must refuse a
    // plain delta too.
    auto reverse = next;
    EXPECT_FALSE(join_delta(reverse, delta("text-delta", "txt-0", "x"))) << next.dump();
    EXPECT_EQ(reverse, next);
  }
}

}  // namespace
}  // namespace torvanel::host
