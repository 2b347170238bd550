/*
 * Checks how git's version is read and compared, and how the availability answer is cached. A fake
 * git in a temporary folder at the front of PATH supplies the output and exit code and records its
 * runs, and the cache reads a clock that the test moves by hand. Whether an answer was remembered
 * therefore shows in the number of runs, without real waiting.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "modules/git/availability.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

using namespace std::chrono_literals;
using torvanel::testing::FakeProgram;
using torvanel::testing::ScopedEnv;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

TEST(GitVersion, ParsesAndComparesAgainstTheMinimum) {
  // Parts are compared as numbers: 2.9.9 is older than 2.23 because 9 < 23, although a text
  // comparison would say the opposite. Output without a version gives "unknown", which is never
  // new enough.
  struct Case {
    std::string_view output, version;
    bool new_enough;
  };
  const Case cases[] = {
      {"git version 2.45.1.windows.1\n", "2.45.1", true},
      {"git version 2.23\n", "2.23", true},
      {"git version 2.23.0", "2.23.0", true},
      {"git version 2.22.5\n", "2.22.5", false},
      {"git version 3.0", "3.0", true},
      {"git version 2.9.9", "2.9.9", false},
      {"no digits here", "unknown", false},
      {"", "unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_git_version(c.output), c.version);
    EXPECT_EQ(git_version_at_least(parse_git_version(c.output), kMinimumGitVersion), c.new_enough);
  }
  // Parts beyond the minimum's are not looked at; a part that is no number counts as 0.
  EXPECT_TRUE(git_version_at_least("2.23.x", "2.23"));
  // Here x stands in the second part and counts as 0, so 2.0 is compared with 2.23. In the line
  // above it stood in the third part, which the minimum does not have.
  EXPECT_FALSE(git_version_at_least("2.x", "2.23"));
  EXPECT_TRUE(git_version_at_least("2", "2.0"));
}

class Availability : public ::testing::Test {
 protected:
  Availability() : path_(bin_.path()) {}
  // A cache whose clock the test moves.
  GitAvailabilityCache cache_at_now() {
    // The clock reads now_ at each call, so adding to now_ ages the answers of an existing cache.
    // The cache must not outlive the fixture it points to.
    return GitAvailabilityCache([this] { return std::chrono::steady_clock::time_point(now_); });
  }
  // Must stay declared before path_, which is built from its folder.
  TempDir bin_;
  ScopedPathPrefix path_;
  std::chrono::steady_clock::duration now_{std::chrono::hours(1)};
};

TEST_F(Availability, AnswersEachVersionWithItsText) {
  struct Case {
    std::string output;
    int exit_code;
    std::string expected;  // empty: available
  };
  const Case cases[] = {
      {"git version 2.45.1.windows.1\n", 0, ""},
      {"git version 2.23\n", 0, ""},
      {"git version 2.22.5\n", 0, "git 2.22.5 is too old; Torvanel needs git 2.23 or newer."},
      {"git version with no digits\n", 0, "git unknown is too old; Torvanel needs git 2.23 or newer."},
      {"git version 2.45.0\n", 1, "git is not available on PATH. Install Git and retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeProgram git(bin_, "git", c.output, c.exit_code);
    // A new cache for each case, or the first answer would be returned for all of them.
    auto cache = cache_at_now();
    auto checked = cache.check(std::nullopt);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked);
    } else {
      // The exit code outweighs the text: 2.45.0 would be new enough, but exit code 1 makes git
      // unavailable.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.expected);
    }
    EXPECT_EQ(git.runs(), std::vector<std::string>{"-c core.fsmonitor=false --version"});
    // The folder is shared by all cases, so the run log is removed to let the next one begin with
    // an empty list.
    std::filesystem::remove(bin_.path() / "git.runs");
  }
}

TEST_F(Availability, MissingGitIsNotAvailable) {
  // Replaces PATH completely. Putting a folder in front, as the fixture does, would still let an
  // installed git be found.
  ScopedEnv path("PATH", bin_.path().string());
  auto cache = cache_at_now();
  EXPECT_EQ(cache.check(std::nullopt).error().message(), "git is not available on PATH. Install Git and retry.");
}

TEST_F(Availability, RemembersEveryOutcomeForSixtySeconds) {
  FakeProgram git(bin_, "git", "git version 2.39.5\n");
  auto cache = cache_at_now();
  EXPECT_TRUE(cache.check(std::nullopt));
  now_ += 59s;
  EXPECT_TRUE(cache.check(std::nullopt));
  EXPECT_EQ(git.run_count(), 1);
  // Exactly 60 s after the first run the answer has expired. The check at 59 s did not extend its
  // life.
  now_ += 1s;
  EXPECT_TRUE(cache.check(std::nullopt));
  EXPECT_EQ(git.run_count(), 2);

  // A failure is remembered as well: installing git is noticed only once it expired.
  FakeProgram old_git(bin_, "git", "git version 2.20.1\n");
  now_ += 60s;
  EXPECT_FALSE(cache.check(std::nullopt));
  FakeProgram new_git(bin_, "git", "git version 2.40.0\n");
  // At 30 s the old failure is still returned although the new program is in place; another 30 s
  // later git runs again.
  now_ += 30s;
  EXPECT_EQ(cache.check(std::nullopt).error().message(), "git 2.20.1 is too old; Torvanel needs git 2.23 or newer.");
  now_ += 30s;
  EXPECT_TRUE(cache.check(std::nullopt));
}

}  // namespace
}  // namespace torvanel::git
