/*
 * Gives a subagent lane its own detached checkout and serialises changes to a repository across
 * processes. Git calls go through lanes_run_git_output, and judged() turns the raw result into
 * trimmed text or an error. The lock is a directory whose creation is the atomic step; its guard
 * keeps the modification time fresh from a thread and removes the directory when dropped.
 * create_lane_worktree does not take the lock itself.
 */
#include "modules/harness/lanes/lanes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/git/runner.hpp"
#include "modules/harness/journal/file_stem.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLockName = "torvanel-lane.lock";
// Fifteen times the default 60 s refresh, so a living holder can miss several renewals before its
// lock counts as stale.
constexpr std::chrono::seconds kStaleAfter{900};
constexpr std::chrono::seconds kLaneMaxAge{86'400};
constexpr std::chrono::minutes kGitLimit{10};
constexpr std::string_view kSpawnPrefix = "failed to spawn git: ";

// Uses lstat so that a symbolic link put at the path fails the directory test instead of being
// followed.
bool same_entry(const fs::path& path, dev_t device, ino_t inode, const std::string& mark) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device || st.st_ino != inode)
    return false;
  return ::lstat((path / mark).c_str(), &st) == 0;
}

// The pid and counter tell apart holders alive together; the uuid covers a pid that is used again
// later.
std::string new_holder_mark() {
  static std::atomic<std::uint64_t> next{1};
  return fmt::format("holder-{}-{}-{}", ::getpid(), next.fetch_add(1), new_uuid());
}

std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Judges by the outcome: symlink_status also sees a dangling link, which a plain exists() would
// call absent. A path already gone counts as removed.
bool remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return !ec && !fs::exists(fs::symlink_status(path));
}

std::optional<std::string> git_text(const fs::path& folder, std::vector<std::string> args) {
  auto out = lanes_run_git(folder, std::move(args));
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

Result<git::GitOutput> lanes_run_git_output(const fs::path& folder, std::vector<std::string> args,
                                            const LaneGitOptions& options) {
  // Hooks off: a lane's checkout must not run the repository's post-checkout programs.
  args.insert(args.begin(), {"-c", "core.hooksPath=/dev/null"});
  auto run = git::run_git(
      std::nullopt, folder.string(), std::move(args),
      git::GitRunOptions{.limit = kGitLimit, .stdin_bytes = options.stdin_bytes, .output_cap = options.output_cap});
  if (!run) {
    std::string reason = run.error().message();
    // The runner's own prefix is cut so the message does not state the failure twice; other error
    // kinds keep their whole text.
    if (run.error().kind() == git::GitError::Kind::SpawnFailed && reason.starts_with(kSpawnPrefix))
      reason.erase(0, kSpawnPrefix.size());
    return fail("git is unavailable: " + reason);
  }
  // Tested before any exit code, so the partial output of a killed run never reaches judged().
  if (run->timed_out) return fail("git timed out");
  return std::move(*run);
}

namespace {

// A failing git that wrote nothing to standard error gives an error with an empty message.
Result<std::string> judged(Result<git::GitOutput> run) {
  if (!run) return fail(std::move(run).error());
  if (run->exit_code != 0) return fail(std::string(trim_whitespace(utf8_lossy(run->err))));
  return std::string(trim_whitespace(utf8_lossy(run->out)));
}

}  // namespace

Result<std::string> lanes_run_git(const fs::path& folder, std::vector<std::string> args) {
  return judged(lanes_run_git_output(folder, std::move(args), {}));
}

Result<std::string> lanes_run_git(const fs::path& folder, std::vector<std::string> args, std::string input) {
  return judged(lanes_run_git_output(folder, std::move(args), {.stdin_bytes = std::move(input)}));
}

std::optional<fs::path> git_common_dir(const fs::path& folder) {
  auto out = git_text(folder, {"rev-parse", "--git-common-dir"});
  if (!out || out->empty()) return std::nullopt;
  fs::path dir(*out);
  // Git may answer relative to the folder it ran in: ".git" for /repo becomes /repo/.git.
  return dir.is_absolute() ? dir : folder / dir;
}

// The thread gets copies of the path and identity rather than this, because the guard can be moved
// while the thread runs.
LaneLockGuard::LaneLockGuard(fs::path path, dev_t device, ino_t inode, std::string mark,
                             std::chrono::milliseconds refresh_every)
    : path_(std::move(path)), device_(device), inode_(inode), mark_(std::move(mark)) {
  try {
    refresher_ = threads::start("torvanel-lane-lock",
                                [path = path_, device, inode, mark = mark_, refresh_every](std::stop_token stop) {
                                  std::mutex mutex;
                                  std::condition_variable_any wake;
                                  std::unique_lock lock(mutex);
                                  for (;;) {
                                    // The mutex protects no shared data; the wait needs one. A
                                    // stop request wakes it at once, so the destructor does not
                                    // sit out the interval.
                                    wake.wait_for(lock, stop, refresh_every, [&] { return stop.stop_requested(); });
                                    if (stop.stop_requested()) return;
                                    if (same_entry(path, device, inode, mark))
                                      ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
                                  }
                                });
  } catch (const std::system_error&) {
    // No thread to be had: the lock is still held, it only ages like a dead holder's.
  }
}

LaneLockGuard::~LaneLockGuard() {
  if (path_.empty()) return;  // moved from
  // Stopped and joined first, so no renewal runs during the removal. Not joinable when the thread
  // could not be started.
  if (refresher_.joinable()) {
    refresher_.request_stop();
    refresher_.join();
  }
  if (same_entry(path_, device_, inode_, mark_)) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

std::optional<LaneLockGuard> acquire_lane_lock(const fs::path& folder, const LaneLockSeams& seams) {
  auto common = git_common_dir(folder);
  if (!common) return std::nullopt;
  // In the common directory, so all worktrees of one repository compete for the same lock.
  fs::path lock = *common / kLockName;
  const auto started = seams.monotonic_now();
  for (;;) {
    // mkdir creates or fails in one step, so only one of several contenders wins.
    if (::mkdir(lock.c_str(), 0700) == 0) {
      struct stat st {};
      std::string mark = new_holder_mark();
      UniqueFd marked(::open((lock / mark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      // Without both inode and mark the guard could not recognise its own directory later, so the
      // attempt is undone.
      if (::lstat(lock.c_str(), &st) != 0 || !marked) {
        remove_tree(lock);  // ours, just made
        return std::nullopt;
      }
      return std::optional<LaneLockGuard>(std::in_place, lock, st.st_dev, st.st_ino, std::move(mark),
                                          seams.refresh_every);
    }
    if (errno != EEXIST) return std::nullopt;
    // No time means the lock could not be examined, perhaps because it was just released; the loop
    // then waits and tries again.
    auto mtime = modified_at(lock);
    if (mtime) {
      auto age = seams.wall_now() - *mtime;
      // A time in the future is not stale. Fractions are cut: 900.9 s counts as 900 and stays, 901
      // s is broken.
      if (age > std::chrono::system_clock::duration::zero() &&
          std::chrono::duration_cast<std::chrono::seconds>(age) > kStaleAfter) {
        bool removed = seams.remove_stale ? seams.remove_stale(lock) : remove_tree(lock);
        if (removed) continue;  // try again at once
      }
    }
    if (seams.monotonic_now() - started > seams.wait_limit) return std::nullopt;
    if (seams.given_up && seams.given_up()) return std::nullopt;
    seams.sleep(seams.poll);
    // Asked again after the sleep, so a turn cancelled meanwhile does not go on to take the lock.
    if (seams.given_up && seams.given_up()) return std::nullopt;
  }
}

std::optional<fs::path> lanes_folder() {
  fs::path folder = app_dirs::xdg_cache_home() / "torvanel" / "lanes";
  if (!create_folders(folder, 0700)) return std::nullopt;
  struct stat st {};
  // The folder may have existed before, so its type and owner are checked without following a
  // link.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

std::optional<std::string> lane_stem(std::string_view lane) {
  if (lane.empty()) return std::nullopt;
  std::string stem;
  for (unsigned char c : lane) {
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    stem += keep ? static_cast<char>(c) : '-';
  }
  // The original name goes along because "a b" and "a/b" both become "a-b" here.
  return distinct_stem(std::move(stem), lane);
}

std::optional<LaneWorktree> create_lane_worktree(const fs::path& folder, std::string_view lane) {
  auto top = git_text(folder, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty()) return std::nullopt;
  fs::path repo_root(*top);
  // Fails in a repository without commits, where there is no HEAD to check out.
  if (!git_text(repo_root, {"rev-parse", "--verify", "HEAD"})) return std::nullopt;
  auto base_commit = git_text(repo_root, {"rev-parse", "HEAD"});
  if (!base_commit) return std::nullopt;

  auto stem = lane_stem(lane);
  auto lanes = lanes_folder();
  if (!stem || !lanes) return std::nullopt;
  fs::path lane_dir = *lanes / *stem;
  if (!is_valid_utf8(lane_dir.native())) return std::nullopt;

  // Old lanes of other names go; only direct entries of the lanes folder are touched, and
  // a symbolic link is removed as a link.
  std::error_code ec;
  const auto now = std::chrono::system_clock::now();
  // An error while listing ends the sweep but does not stop the lane from being made.
  for (fs::directory_iterator it(*lanes, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (entry == lane_dir) continue;
    auto mtime = modified_at(entry);
    if (mtime && now > *mtime && now - *mtime > kLaneMaxAge) remove_tree(entry);
  }

  // Git removes the worktree it knows, remove_tree clears whatever is left, and prune forgets
  // registrations whose folder is gone. Both git results are ignored, as the add below decides.
  if (fs::exists(fs::symlink_status(lane_dir))) {
    (void)lanes_run_git(repo_root, {"worktree", "remove", "--force", lane_dir.string()});
    remove_tree(lane_dir);
    (void)lanes_run_git(repo_root, {"worktree", "prune"});
  }
  if (!lanes_run_git(repo_root, {"worktree", "add", "--detach", "--force", lane_dir.string(), "HEAD"}))
    return std::nullopt;
  return LaneWorktree{lane_dir, repo_root, *base_commit, std::string(lane)};
}

}  // namespace torvanel::harness
