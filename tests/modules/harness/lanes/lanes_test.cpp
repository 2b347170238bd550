// Agent lanes against real git: worktrees under the cache folder, their clean-up and names,
// the hardened git runs, and the cross-process lane lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "core/sha256.hpp"
#include "modules/harness/lanes/lanes.hpp"
#include "support/real_git.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_program;

// A failing script marks the test as failed but does not stop it, and whatever it printed is still
// returned. Callers quote their own paths.
std::string sh(const std::string& script) {
  auto run = run_program({"/bin/sh", "-c", script});
  EXPECT_EQ(run.exit_code, 0) << script << "\n" << run.err;
  return run.out;
}

// Without the commit the repository exists but its HEAD leads to no commit, the case in which no
// lane can be made. The path is returned so that a fixture member can be set from the call.
fs::path make_repo(const fs::path& where, bool commit = true) {
  fs::create_directories(where);
  testing::real_git(where, {"init", "-q"});
  if (commit) {
    std::ofstream(where / "a.txt") << "one\n";
    testing::real_git(where, {"add", "a.txt"});
    testing::real_git(where, {"commit", "-qm", "one"});
  }
  return where;
}

// Git ends its output with a newline; the cut keeps just the 40 hex digits.
std::string head_of(const fs::path& repo) { return testing::real_git(repo, {"rev-parse", "HEAD"}).substr(0, 40); }

// Sets access and modification time alike, splitting nanoseconds into whole seconds and the rest:
// 1'500'000'000 becomes 1 s and 500'000'000 ns. A symlink would be changed itself, not its target.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::string h(std::string_view id) { return "-" + sha256_hex(id).substr(0, 8); }

// Members are built in the order written, and each needs the ones before it: the git home first,
// then the reference into it, then the repository created inside it.
struct LaneFixture : ::testing::Test {
  testing::GitHome git;
  const testing::TempHome& home = git.home();
  fs::path repo = make_repo(home.home() / "repo");
  fs::path lanes = home.cache_home() / "torvanel" / "lanes";
};

TEST_F(LaneFixture, ADetachedWorktreeAtHead) {
  // The trailing dot must not show up in the lane's repo_root, which is compared with the plain
  // path below.
  auto lane = create_lane_worktree(repo / ".", "fix_item/ü");
  ASSERT_TRUE(lane);
  // Underscore, slash and ü each become one dash, giving fix-item--, and the suffix brings a third
  // dash. The next check spells that out.
  EXPECT_EQ(lane->path, lanes / ("fix-item--" + h("fix_item/ü")));
  EXPECT_EQ(lane->path.filename().string(), "fix-item---" + sha256_hex("fix_item/ü").substr(0, 8));
  EXPECT_EQ(lane->repo_root, repo);
  EXPECT_EQ(lane->base_commit, head_of(repo));
  EXPECT_EQ(lane->lane, "fix_item/ü");
  EXPECT_TRUE(fs::exists(lane->path / "a.txt"));
  std::string list = testing::real_git(repo, {"worktree", "list", "--porcelain"});
  // Matching the three lines as one piece ties the commit and the detached state to this worktree
  // and not to the main one.
  EXPECT_NE(list.find("worktree " + lane->path.string() + "\nHEAD " + lane->base_commit + "\ndetached"),
            std::string::npos)
      << list;
  EXPECT_EQ(fs::status(lanes).permissions() & fs::perms::all, fs::perms::owner_all);

  // Names that clean to one stem keep apart; an empty name gives no lane.
  auto a = create_lane_worktree(repo, "a_b");
  auto b = create_lane_worktree(repo, "a-b");
  ASSERT_TRUE(a && b);
  // The name a-b needs no cleaning and keeps the bare stem, while a_b cleans to the same text and
  // gets a hash.
  EXPECT_EQ(b->path, lanes / "a-b");
  EXPECT_NE(a->path, b->path);
  EXPECT_FALSE(create_lane_worktree(repo, ""));
  EXPECT_TRUE(fs::exists(lanes));
}

TEST_F(LaneFixture, NoLaneWithoutACommitOrARepository) {
  EXPECT_FALSE(create_lane_worktree(make_repo(home.home() / "empty", false), "x"));
  fs::create_directories(home.home() / "plain");
  EXPECT_FALSE(create_lane_worktree(home.home() / "plain", "x"));
  EXPECT_FALSE(git_common_dir(home.home() / "plain"));
  // The lock lives in the repository's git folder, so outside a repository there is no place for
  // it.
  EXPECT_FALSE(acquire_lane_lock(home.home() / "plain"));
}

TEST_F(LaneFixture, ReplacedByNameAndOldOnesCleared) {
  auto first = create_lane_worktree(repo, "same");
  ASSERT_TRUE(first);
  // An untracked file that a plain checkout would leave alone, so its absence later shows the
  // worktree was made anew.
  std::ofstream(first->path / "left-behind.txt") << "x";
  fs::create_directories(lanes / "old");
  fs::create_directories(lanes / "young");
  fs::create_directories(lanes / "future");
  // The ages sit on either side of the clean-up limit: two days is removed, 23 hours is kept. A
  // time in the future must not be taken for a great age.
  sh("touch -d '2 days ago' '" + (lanes / "old").string() + "' && touch -d '23 hours ago' '" +
     (lanes / "young").string() + "' && touch -d 'tomorrow' '" + (lanes / "future").string() + "'");
  // This second call does the clearing, so the three folders have to be in place and dated before
  // it.
  auto again = create_lane_worktree(repo, "same");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, first->path);
  EXPECT_FALSE(fs::exists(again->path / "left-behind.txt"));
  EXPECT_TRUE(fs::exists(again->path / "a.txt"));
  EXPECT_FALSE(fs::exists(lanes / "old"));
  EXPECT_TRUE(fs::exists(lanes / "young"));
  EXPECT_TRUE(fs::exists(lanes / "future"));
}

TEST_F(LaneFixture, InheritedGitVariablesAndHooksChangeNothing) {
  fs::path other = make_repo(home.home() / "other");
  std::ofstream(other / "b.txt") << "two\n";
  testing::real_git(other, {"add", "b.txt"});
  testing::real_git(other, {"commit", "-qm", "two"});
  fs::path marker = home.home() / "hook-ran";
  fs::path hook = repo / ".git" / "hooks" / "post-checkout";
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // Git skips a hook that is not executable, and the marker check would then prove nothing.
  fs::permissions(hook, fs::perms::owner_all);
  const std::string ours = head_of(repo), theirs = head_of(other);
  // Set only after both repositories are built and both heads are read. If the lane's git runs
  // obeyed it, the base commit would be the one from the other repository.
  testing::ScopedEnv git_dir("GIT_DIR", (other / ".git").string());
  auto lane = create_lane_worktree(repo, "hooked");
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->base_commit, ours);
  EXPECT_NE(lane->base_commit, theirs);
  EXPECT_FALSE(fs::exists(lane->path / "b.txt"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LaneFixture, GitMissingFromThePath) {
  testing::ScopedEnv path("PATH", (home.home() / "nothing-here").string());
  auto r = lanes_run_git(repo, {"status"});
  ASSERT_FALSE(r);
  // The fixture built its repository before PATH was changed, so the failure comes from starting
  // git in this call alone.
  EXPECT_EQ(r.error(), "git is unavailable: No such file or directory (os error 2)");
}

TEST(LaneFolder, Table) {
  testing::GitHome git;
  const testing::TempHome& home = git.home();
  fs::path default_lanes = home.home() / ".cache" / "torvanel" / "lanes";
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {(home.home() / "xdg").string(), home.home() / "xdg" / "torvanel" / "lanes"},
      {std::nullopt, default_lanes},
      {"", default_lanes},
      {"relative/cache", default_lanes},
  };
  for (const auto& [value, expected] : cases) {
    // An unset, empty or relative value falls back to .cache in the home folder. The override
    // lasts for one pass of the loop.
    testing::ScopedEnv cache("XDG_CACHE_HOME", value);
    EXPECT_EQ(lanes_folder(), expected) << value.value_or("(unset)");
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A lanes folder that another user owns is never used.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown(default_lanes.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // With the variable unset the lookup lands on the default folder, the one just handed to the
  // other user.
  testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  EXPECT_FALSE(lanes_folder());
  fs::path repo = make_repo(home.home() / "repo");
  EXPECT_FALSE(create_lane_worktree(repo, "x"));
}

// ---- The lane lock ---------------------------------------------------------------------------

// A clock that moves only when the lock sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  // The returned functions hold a pointer to this clock, so it must outlive them. The wall time is
  // copied and stays fixed, so a lock does not age while the monotonic clock moves.
  LaneLockSeams seams(std::chrono::system_clock::time_point wall) {
    LaneLockSeams s;
    s.monotonic_now = [this] { return now; };
    s.wall_now = [wall] { return wall; };
    s.sleep = [this](std::chrono::milliseconds d) {
      now += d;
      ++sleeps;
    };
    return s;
  }
};

TEST_F(LaneFixture, LockIsTakenOnlyAfterTheOtherProcessDropsIt) {
  fs::path lock = repo / ".git" / "torvanel-lane.lock";
  // The lock is a directory because mkdir either creates it or fails if it exists, so two
  // processes cannot both succeed.
  ASSERT_TRUE(fs::create_directory(lock));
  // Taken before the other thread starts, so the measured wait covers its whole 0.4 s sleep.
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] { run_program({"/bin/sh", "-c", "sleep 0.4; rmdir '" + lock.string() + "'"}); });
  auto guard = acquire_lane_lock(repo);
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the first fatal check: returning from the test with a joinable thread would end
  // the whole program.
  other.join();
  ASSERT_TRUE(guard);
  EXPECT_GE(waited, 400ms);
  EXPECT_EQ(guard->path(), lock);
  // Now the other process cannot take it.
  EXPECT_NE(run_program({"/bin/sh", "-c", "mkdir '" + lock.string() + "'"}).exit_code, 0);
  guard.reset();
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(LaneFixture, ALiveHolderRenewsItsLock) {
  LaneLockSeams holder;
  holder.refresh_every = 20ms;
  auto guard = acquire_lane_lock(repo, holder);
  ASSERT_TRUE(guard);
  // Twenty minutes is past the limit for a stale lock. The pause that follows is ten times the
  // refresh interval, which leaves the holder time to set a new date.
  set_mtime(guard->path(), std::chrono::system_clock::now() - 20min);
  std::this_thread::sleep_for(200ms);
  LaneLockSeams other;
  other.wait_limit = 100ms;
  EXPECT_FALSE(acquire_lane_lock(repo, other));  // renewed: not stale, not broken
  EXPECT_TRUE(fs::exists(guard->path()));
}

TEST_F(LaneFixture, StaleLocks) {
  fs::path lock = repo / ".git" / "torvanel-lane.lock";
  const auto wall = std::chrono::system_clock::now();
  {
    ASSERT_TRUE(fs::create_directory(lock));
    set_mtime(lock, wall - 901s);
    FakeClock clock;
    auto guard = acquire_lane_lock(repo, clock.seams(wall));
    ASSERT_TRUE(guard);
    // At 901 s the lock is broken on the first try, before any waiting.
    EXPECT_EQ(clock.sleeps, 0);
  }
  {
    ASSERT_TRUE(fs::create_directory(lock));
    // Together with the case above this puts the limit over 900.9 s and at most 901 s, as counting
    // whole seconds past 900 would.
    set_mtime(lock, wall - 900s);
    FakeClock clock;
    EXPECT_FALSE(acquire_lane_lock(repo, clock.seams(wall + 900ms)));  // 900.9 s: live
    // 4800 sleeps over 120 s is 25 ms a step. The fake clock makes them pass without real waiting.
    EXPECT_GE(clock.sleeps, 4800);
    EXPECT_GT(clock.now - std::chrono::steady_clock::time_point{}, 120s);
    EXPECT_TRUE(fs::exists(lock));
  }
  {
    // The directory is still there from the previous block, so it is only dated again.
    set_mtime(lock, wall - 3600s);
    FakeClock clock;
    auto seams = clock.seams(wall);
    int removals = 0;
    // Counts the attempt and reports failure. A stale lock that cannot be removed must still end
    // in giving up after the time limit, not in an endless loop.
    seams.remove_stale = [&](const fs::path&) { return ++removals, false; };
    EXPECT_FALSE(acquire_lane_lock(repo, seams));
    EXPECT_GT(removals, 0);
    EXPECT_GT(clock.now - std::chrono::steady_clock::time_point{}, 120s);
  }
}

TEST_F(LaneFixture, ABrokenAndRetakenLockSurvivesTheFirstDrop) {
  auto first = acquire_lane_lock(repo);
  ASSERT_TRUE(first);
  fs::path lock = first->path();
  fs::remove_all(lock);                     // broken by another holder ...
  ASSERT_TRUE(fs::create_directory(lock));  // ... and taken again
  // The directory has the same path but is no longer the one this guard made. Removing it would
  // take the lock away from its new holder.
  first.reset();
  EXPECT_TRUE(fs::exists(lock));
}

}  // namespace
}  // namespace torvanel::harness
