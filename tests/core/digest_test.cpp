/*
 * Checks that sha256_hex and sha256_bytes agree with fixed digests and, through hex_lower, with
 * each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace torvanel {
namespace {

// Published SHA-256 test vectors, including one longer than a 64-byte block.
TEST(Sha256, MatchesKnownVectors) {
  struct Case {
    std::string in;
    std::string hex;
  };
  // The 56-byte text fits one block, but its padding (a marker byte and an 8-byte length) spills
  // into a second. 1000 bytes make 15 full blocks and 40 left over.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.in), c.hex) << c.in.size();
    const std::string raw = sha256_bytes(c.in);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(hex_lower(raw), c.hex);
  }
}

}  // namespace
}  // namespace torvanel
