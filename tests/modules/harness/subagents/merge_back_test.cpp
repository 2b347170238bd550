// Lane merge-back against real git: a fixture repository, a lane made by create_lane_worktree,
// the child's changes carried back as uncommitted edits, and the conflict report that leaves
// the checkout as it was. A logging git on PATH shows which git runs happened.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "modules/harness/subagents/merge_back.hpp"
#include "support/fake_program.hpp"
#include "support/real_git.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// The limit is 64 MiB, well above the 5 MiB binary used below. A failed read is recorded as a test
// failure and gives an empty string, so the caller carries on.
std::string read_bytes(const fs::path& path) {
  auto bytes = read_file_limited(path, 64u << 20);
  EXPECT_TRUE(bytes) << path;
  return bytes ? *bytes : std::string();
}

// Creates missing parent folders and replaces any existing file. Binary mode keeps line endings
// and zero bytes exactly as given.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937_64 gen(36);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Real git behind a script that logs each run's arguments and copies its standard error.
struct LoggingGit {
  testing::TempDir bin;
  fs::path log = bin.path() / "runs.log";
  fs::path err = bin.path() / "stderr.log";

  LoggingGit() {
    // The real git must be looked up before this folder is put on PATH. Afterwards the lookup
    // would find the script itself, which would then run itself without end.
    const std::string real = testing::run_program({"/bin/sh", "-c", "command -v git"}).out;
    const fs::path script = bin.path() / "git";
    // The script needs bash because sending standard error through tee uses process substitution,
    // which plain sh lacks. tee passes the text on as well as saving it, so the caller still sees
    // git's errors.
    write_bytes(script, "#!/bin/bash\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec " +
                            std::string(trim_whitespace(real)) + " \"$@\" 2> >(tee -a '" + err.string() + "' >&2)\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // Gives one line for each run, with the arguments joined by blanks, so the last line is the last
  // git that was started.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string stderr_text() const { return fs::exists(err) ? read_bytes(err) : std::string(); }
};

// The order of the members matters: the repository is made inside the git home, and the lane is
// made from the repository's base commit.
struct MergeFixture : ::testing::Test {
  testing::GitHome git;
  fs::path repo = make_repo(git.home().home() / "repo");
  LaneWorktree lane = make_lane("sub-1767000000000-7");

  static fs::path make_repo(const fs::path& where) {
    write_bytes(where / "a.txt", "one\ntwo\nthree\n");
    write_bytes(where / "keep.txt", "keep\n");
    write_bytes(where / "gone.txt", "bye\n");
    // The length is given because the text begins with a zero byte; without it the string would
    // end there and be empty. The ten bytes are three control bytes, six letters and a closing
    // zero.
    write_bytes(where / "bin.dat", std::string("\0\1\2binary\0", 10));
    testing::real_git(where, {"init", "-q"});
    testing::real_git(where, {"add", "-A"});
    testing::real_git(where, {"commit", "-qm", "base"});
    // Resolves symbolic links in the temporary path, so that paths built from repo can be compared
    // as text with paths in error messages.
    return fs::canonical(where);
  }

  LaneWorktree make_lane(const std::string& name) {
    auto made = create_lane_worktree(repo, name);
    EXPECT_TRUE(made);
    return made ? *made : LaneWorktree{};
  }

  std::string parent(const std::vector<std::string>& args) const { return testing::real_git(repo, args); }

  // The lane and the checkout both change a.txt's second line; ok.txt changes only in the lane.
  void make_conflict() {
    write_bytes(lane.path / "a.txt", "one\nlane\nthree\n");
    // This second file changes only in the lane, so its part of the patch would apply by itself. A
    // conflict report must name a.txt alone, and this change must not reach the checkout either.
    write_bytes(lane.path / "keep.txt", "keep\nlane too\n");
    write_bytes(repo / "a.txt", "one\nparent\nthree\n");
  }

  // The lane's whole change, as git computes it (after the merge-back staged it).
  std::string lane_diff() const {
    // Reads the lane's index, so before the lane is staged it would miss uncommitted edits and new
    // files. Comparing with the base commit rather than HEAD also takes in commits made in the
    // lane.
    return testing::real_git(lane.path, {"diff", "--cached", "--binary", lane.base_commit});
  }
};

TEST_F(MergeFixture, EveryKindOfChangeArrivesUncommitted) {
  // A commit of the lane's own, an uncommitted edit with trailing blanks, a new, a deleted and
  // a binary file larger than the git runner's usual output cap.
  write_bytes(lane.path / "a.txt", "one\ncommitted in the lane\nthree\n");
  // This moves the lane's HEAD past the base commit. A diff against HEAD would lose the change;
  // only one against the base commit still carries it.
  testing::real_git(lane.path, {"commit", "-qam", "lane commit"});
  write_bytes(lane.path / "keep.txt", "keep\ntrailing blanks   \n");
  write_bytes(lane.path / "newdir/new.txt", "new\n");
  fs::remove(lane.path / "gone.txt");
  const std::string big = random_bytes(5u << 20);
  write_bytes(lane.path / "bin.dat", big);

  // HEAD, the branch and the staged diff are noted before the merge, so the end of the test can
  // show that only the working files changed.
  const std::string head = parent({"rev-parse", "HEAD"});
  const std::string branch = parent({"symbolic-ref", "HEAD"});
  const std::string staged = parent({"diff", "--cached"});

  LoggingGit logging;
  // The lambda limits the changed PATH to the merge itself, so the git runs made by the test
  // afterwards are not logged.
  auto merged = [&] {
    testing::ScopedPathPrefix path(logging.bin.path());
    return merge_lane_back(lane);
  }();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_GT(*merged, 0u);
  // git apply normally warns about added trailing blanks, such as those in keep.txt. No such
  // warning may appear, and the blanks themselves must arrive unchanged.
  EXPECT_EQ(logging.stderr_text().find("whitespace"), std::string::npos) << logging.stderr_text();

  EXPECT_EQ(read_bytes(repo / "a.txt"), "one\ncommitted in the lane\nthree\n");
  EXPECT_EQ(read_bytes(repo / "keep.txt"), "keep\ntrailing blanks   \n");
  EXPECT_EQ(read_bytes(repo / "newdir/new.txt"), "new\n");
  EXPECT_FALSE(fs::exists(repo / "gone.txt"));
  // cmp compares the two 5 MiB files outside the test framework, so a mismatch does not print
  // megabytes of random bytes.
  EXPECT_EQ(testing::run_program({"cmp", (lane.path / "bin.dat").string(), (repo / "bin.dat").string()}).exit_code, 0);
  EXPECT_EQ(parent({"status", "--porcelain"}), " M a.txt\n M bin.dat\n D gone.txt\n M keep.txt\n?? newdir/\n");
  EXPECT_EQ(parent({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(parent({"symbolic-ref", "HEAD"}), branch);
  EXPECT_EQ(parent({"diff", "--cached"}), staged);
}

TEST_F(MergeFixture, AnUnchangedLaneStopsAfterTheDiff) {
  LoggingGit logging;
  auto merged = [&] {
    testing::ScopedPathPrefix path(logging.bin.path());
    return merge_lane_back(lane);
  }();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, 0u);
  const auto runs = logging.runs();
  ASSERT_FALSE(runs.empty());
  // The diff against the base must be the last git run: once it comes back empty, no apply
  // follows, not even a check.
  EXPECT_NE(runs.back().find("diff --cached --binary " + lane.base_commit), std::string::npos) << runs.back();
  EXPECT_FALSE(fs::exists(repo / ".torvanel"));
}

TEST_F(MergeFixture, AnInheritedGitDirCannotRedirectTheMerge) {
  const fs::path other = make_repo(git.home().home() / "other");
  const std::string other_head = testing::real_git(other, {"rev-parse", "HEAD"});
  write_bytes(lane.path / "a.txt", "one\nchanged\nthree\n");
  {
    // git obeys these two variables before it looks at the current folder, so a merge that passed
    // them on would work on the other repository. They end with the block, before the test's own
    // git runs check the result.
    testing::ScopedEnv dir("GIT_DIR", (other / ".git").string());
    testing::ScopedEnv tree("GIT_WORK_TREE", other.string());
    auto merged = merge_lane_back(lane);
    ASSERT_TRUE(merged) << merged.error();
  }
  EXPECT_EQ(read_bytes(repo / "a.txt"), "one\nchanged\nthree\n");
  EXPECT_EQ(read_bytes(other / "a.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(testing::real_git(other, {"status", "--porcelain"}), "");
  EXPECT_EQ(testing::real_git(other, {"rev-parse", "HEAD"}), other_head);
}

TEST_F(MergeFixture, UnsafeLaneNamesAreRefusedBeforeAnythingIsWritten) {
  make_conflict();
  const std::string status = parent({"status", "--porcelain"});
  for (const std::string name : {"../x", "", "a/b", "sub 1", "sub-1.patch"}) {
    // Only the name differs from the working lane, so the refusal must come from the name. The
    // name becomes the patch's file name, and one like ../x would lead out of the conflicts
    // folder.
    LaneWorktree named = lane;
    named.lane = name;
    auto merged = merge_lane_back(named);
    ASSERT_FALSE(merged) << name;
    EXPECT_NE(merged.error().find("nothing was merged"), std::string::npos) << merged.error();
  }
  EXPECT_FALSE(fs::exists(repo / ".torvanel"));
  EXPECT_FALSE(fs::exists(repo / "x.patch"));
  EXPECT_EQ(parent({"status", "--porcelain"}), status);
  // The lane's edits are still in its files, so an empty staged diff shows that the name was
  // checked before the lane was touched.
  EXPECT_EQ(testing::real_git(lane.path, {"diff", "--cached"}), "");  // not even staged
}

TEST_F(MergeFixture, AConflictLeavesTheCheckoutAndKeepsThePatchAndTheLane) {
  make_conflict();
  const std::string status = parent({"status", "--porcelain"});
  const std::string diff = parent({"diff"});
  // An exclude file without a final line feed gets one before the entry.
  const fs::path exclude = repo / ".git" / "info" / "exclude";
  write_bytes(exclude, "*.log");

  auto first = merge_lane_back(lane);
  ASSERT_FALSE(first);
  // Taken only after the merge-back, because lane_diff() relies on the staging done there. The
  // report's line count is the number of line feeds in this whole patch, headers and context
  // included.
  const std::string patch = lane_diff();
  const auto lines = std::count(patch.begin(), patch.end(), '\n');
  const fs::path patch_file = repo / ".torvanel" / "conflicts" / (lane.lane + ".patch");
  EXPECT_EQ(first.error(), "Lane " + lane.lane + " changed " + std::to_string(lines) +
                               " line(s) that no longer apply cleanly; it disagrees with the checkout on: a.txt. Its "
                               "patch is at " +
                               patch_file.string() + " and its checkout is kept at " + lane.path.string() +
                               ", so the change can be merged or re-applied instead of lost.");
  EXPECT_EQ(read_bytes(patch_file), patch);
  // The saved patch lies inside the checkout, but the exclude entry hides .torvanel from git, so
  // the status reads the same as before.
  EXPECT_EQ(parent({"status", "--porcelain"}), status);
  EXPECT_EQ(parent({"diff"}), diff);
  EXPECT_TRUE(fs::exists(lane.path / "a.txt"));

  auto second = merge_lane_back(lane);
  ASSERT_FALSE(second);
  // Two merges have run by now and the entry is there once. The line feed added after *.log keeps
  // the two patterns from joining into one.
  EXPECT_EQ(read_bytes(exclude), "*.log\n.torvanel/\n");
  EXPECT_EQ(parent({"status", "--porcelain"}), status);
}

// A product folder that is a symbolic link is not written through: the report then says the
// patch could not be saved rather than naming a file that does not exist.
TEST_F(MergeFixture, AConflictWhosePatchCannotBeSavedSaysSo) {
  make_conflict();
  testing::TempDir elsewhere;
  // The link points to a real folder, so writing through it would succeed and put the patch
  // outside the repository; the check on elsewhere below would show that.
  fs::create_directory_symlink(elsewhere.path(), repo / ".torvanel");
  auto merged = merge_lane_back(lane);
  ASSERT_FALSE(merged);
  const fs::path folder = repo / ".torvanel" / "conflicts";
  EXPECT_NE(
      merged.error().find(". Its patch could not be saved (" + folder.string() +
                          " is reached through a symbolic link) and its checkout is kept at " + lane.path.string()),
      std::string::npos)
      << merged.error();
  EXPECT_EQ(merged.error().find("Its patch is at"), std::string::npos) << merged.error();
  EXPECT_FALSE(fs::exists(elsewhere.path() / "conflicts"));
  EXPECT_TRUE(fs::exists(lane.path / "a.txt"));
}

TEST_F(MergeFixture, AnExcludeFileThatIsNotTextIsLeftAlone) {
  make_conflict();
  const fs::path exclude = repo / ".git" / "info" / "exclude";
  // The bytes ff fe are not valid UTF-8. The length of 12 counts these two and the ten characters
  // after them.
  const std::string bytes("\xff\xfe not text\n", 12);
  write_bytes(exclude, bytes);
  // The merge fails because of the conflict, not because of the exclude file: the patch is still
  // saved although no entry could be added.
  ASSERT_FALSE(merge_lane_back(lane));
  EXPECT_EQ(read_bytes(exclude), bytes);
  EXPECT_TRUE(fs::exists(repo / ".torvanel" / "conflicts" / (lane.lane + ".patch")));
}

TEST_F(MergeFixture, APatchThatFailsOnlyAsAWholeNamesAnUnknownFile) {
  // git that refuses any check of more than one file at once: every section passes alone.
  testing::TempDir bin;
  const std::string real = std::string(trim_whitespace(testing::run_program({"/bin/sh", "-c", "command -v git"}).out));
  // The script saves the patch from standard input because it reads it twice: once to count the
  // file headers, then again to feed the real git. With two changed files the whole patch is
  // refused, while each section alone has one header and passes.
  write_bytes(bin.path() / "git",
              "#!/bin/bash\n"
              "if [[ \" $* \" == *\" apply --check \"* ]]; then\n"
              "  input='" +
                  (bin.path() / "input").string() +
                  "'\n"
                  "  cat > \"$input\"\n"
                  "  if [ \"$(grep -c '^diff --git ' \"$input\")\" -gt 1 ]; then echo 'refused whole' >&2; exit 1; fi\n"
                  "  exec " +
                  real +
                  " \"$@\" < \"$input\"\n"
                  "fi\n"
                  "exec " +
                  real + " \"$@\"\n");
  fs::permissions(bin.path() / "git", fs::perms::owner_all);
  write_bytes(lane.path / "a.txt", "one\nlane\nthree\n");
  write_bytes(lane.path / "keep.txt", "keep\nlane\n");
  auto merged = [&] {
    testing::ScopedPathPrefix path(bin.path());
    return merge_lane_back(lane);
  }();
  ASSERT_FALSE(merged);
  // No single section fails, so there is no file to blame and the report has to say so. The
  // refusal of the whole patch still counts, and nothing is applied.
  EXPECT_NE(merged.error().find("disagrees with the checkout on: an unknown file."), std::string::npos)
      << merged.error();
  EXPECT_EQ(parent({"status", "--porcelain"}), "");
}

TEST_F(MergeFixture, PatchSections) {
  const std::string patch =
      "leading line\n"
      "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-a\r\n+b\n"
      "diff --git a/odd b/name b/odd b/name\nnew file\n"
      "diff --git nob\ntail";
  // Text before the first header belongs to no section and is dropped. Carriage returns are kept,
  // as they are part of the patched lines, and a last line without a line feed gets one.
  const auto sections = split_patch_sections(patch);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].path, "x.txt");
  EXPECT_EQ(sections[0].text, "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-a\r\n+b\n");
  EXPECT_EQ(sections[1].path, "name");  // between the first " b/" and the next
  EXPECT_EQ(sections[1].text, "diff --git a/odd b/name b/odd b/name\nnew file\n");
  // A header without \" b/\" has no second path to cut out, so what follows \"diff --git \" is
  // used as it stands.
  EXPECT_EQ(sections[2].path, "nob");
  EXPECT_EQ(sections[2].text, "diff --git nob\ntail\n");
}

TEST_F(MergeFixture, ALaneWithUncommittedChangesIsRemovedAllTheSame) {
  write_bytes(lane.path / "a.txt", "dirty\n");
  write_bytes(lane.path / "untracked.txt", "x\n");
  const fs::path folder = lane.path;
  // Plain git worktree remove refuses a folder with modified or untracked files, and this lane has
  // both. The removal has to go through anyway, and it drops the edits instead of carrying them to
  // the repository.
  remove_lane_worktree(lane);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(parent({"worktree", "list"}).find(folder.string()), std::string::npos);
  EXPECT_EQ(read_bytes(repo / "a.txt"), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace torvanel::harness
