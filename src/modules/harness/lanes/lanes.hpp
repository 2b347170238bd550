#pragma once
// Agent lanes: a detached git worktree per subagent lane, under the user's cache folder, and
// the cross-process lane lock of a repository (the directory "torvanel-lane.lock" in its git
// common directory) that serialises changes to a checkout. Every failure gives none: callers
// then go on without a lane or without the lock.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::harness {

// Runs git once in `folder` through the git runner (scrubbed environment, stdin null, a
// 10-minute limit that kills its group), with repository hooks switched off. Success: the
// standard output, decoded lossily and trimmed. Failure: "git is unavailable: <the system's
// text>" when git cannot be started, else git's trimmed standard error.
Result<std::string> lanes_run_git(const std::filesystem::path& folder, std::vector<std::string> args);

// What a lane git run may add: bytes for its standard input (written while both outputs
// drain, so a large input cannot deadlock), and the cap of each output stream.
struct LaneGitOptions {
  std::optional<std::string> stdin_bytes;  // unset: standard input is /dev/null
  std::size_t output_cap = git::kGitOutputCap;
};
// The same run, finished: its raw output for the caller to judge. Fails only with
// "git is unavailable: <the system's text>" or "git timed out".
Result<git::GitOutput> lanes_run_git_output(const std::filesystem::path& folder, std::vector<std::string> args,
                                            const LaneGitOptions& options);
// lanes_run_git with `input` on git's standard input.
Result<std::string> lanes_run_git(const std::filesystem::path& folder, std::vector<std::string> args,
                                  std::string input);

// The repository's git common directory (shared by all its worktrees), or none.
std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& folder);

// What the lock's waits and clocks are made of; tests replace them.
struct LaneLockSeams {
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Removes a stale lock directory; false when it could not.
  std::function<bool(const std::filesystem::path&)> remove_stale;
  // Asked before every further try: true ends the wait without the lock (a cancelled turn).
  std::function<bool()> given_up;
  std::chrono::milliseconds wait_limit{120'000};
  std::chrono::milliseconds poll{25};
  // How often a holder renews the lock's modification time, so only a dead holder's lock
  // ever looks stale.
  std::chrono::milliseconds refresh_every{60'000};
};

// A lock directory this process made. Dropping it removes that directory, and only that one
// (same device and inode, and the holder's own mark inside, since a directory made again at
// once may get the same inode): a lock broken and re-taken by another holder survives.
class LaneLockGuard {
 public:
  LaneLockGuard(std::filesystem::path path, dev_t device, ino_t inode, std::string mark,
                std::chrono::milliseconds refresh_every);
  LaneLockGuard(LaneLockGuard&&) noexcept = default;
  LaneLockGuard& operator=(LaneLockGuard&&) = delete;
  ~LaneLockGuard();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string mark_;        // the name of the empty file this holder left inside
  std::jthread refresher_;  // renews the modification time while held
};

// Blocks (polling every 25 ms) until the lock is taken, or none: no git common directory, a
// failure other than "exists", given up, or still held 120 s after the first try. A lock whose time is
// more than 900 whole seconds old is broken and taken at once.
std::optional<LaneLockGuard> acquire_lane_lock(const std::filesystem::path& folder, const LaneLockSeams& seams = {});

struct LaneWorktree {
  std::filesystem::path path;
  std::filesystem::path repo_root;
  std::string base_commit;  // HEAD when the lane was made
  std::string lane;         // the name as the caller gave it
};

// <cache>/torvanel/lanes: created 0700; none when it is not a folder of this user's.
std::optional<std::filesystem::path> lanes_folder();
// The lane's folder name: ASCII letters and digits stay, every other character becomes "-",
// then the id suffix of distinct_stem(); none for an empty name.
std::optional<std::string> lane_stem(std::string_view lane);

// Makes a detached worktree of HEAD for the lane (replacing one of the same name, removing
// other lanes over a day old), or none.
std::optional<LaneWorktree> create_lane_worktree(const std::filesystem::path& folder, std::string_view lane);

}  // namespace torvanel::harness
