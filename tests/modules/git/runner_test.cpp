/*
 * Drives the git runner end to end, mostly with shell scripts named git placed first on PATH, and
 * with real repositories where git's own behaviour matters. A call to run_git yields either a
 * GitError, when nothing could be started, or a GitOutput, which check_git_output then turns into
 * success or a message for the user. The scoped helpers change PATH, the environment and the time
 * limits for the whole process, so each must stay alive until the run it shapes has finished. The
 * last tests look at command lines, WSL names and failure texts without starting git.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include "core/process.hpp"
#include "git_fixture.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/status.hpp"
#include "modules/git/stdout_helpers.hpp"
#include "modules/workspace/env.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::GitFixture;
using testing::write_script;
using torvanel::testing::ScopedEnv;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

// Adds a single variable for the child process. The 30s default is far above what a quick script
// needs, so only a caller that passes a short limit, such as 1s, is testing the time-out.
GitRunOptions with_env(std::string name, std::string value, std::chrono::milliseconds limit = 30s) {
  GitRunOptions options;
  options.limit = limit;
  options.extra_env.emplace_back(std::move(name), std::move(value));
  return options;
}

// A stand-in git that writes FAKE_OUT bytes to stdout and FAKE_ERR bytes to stderr.
class FakeGitOutput : public ::testing::Test {
 protected:
  FakeGitOutput() : path_(bin_.path()) {
    // The script writes all of stdout before it touches stderr, and an unset size counts as 0. A
    // size larger than the pipe's buffer makes head wait until the runner reads, so exit code 0 is
    // reached only if the runner goes on draining past its cap.
    write_script(bin_, "git",
                 "head -c \"${FAKE_OUT:-0}\" /dev/zero\n"
                 "head -c \"${FAKE_ERR:-0}\" /dev/zero >&2\n"
                 "exit 0");
  }
  // The status argument is ignored by the script; only the two sizes matter. ASSERT_TRUE cannot be
  // used in a function that returns a value, so a failed start is recorded with EXPECT_TRUE and an
  // empty GitOutput goes back for the caller's checks.
  GitOutput run(std::size_t out_bytes, std::size_t err_bytes) {
    GitRunOptions options;
    options.extra_env = {{"FAKE_OUT", std::to_string(out_bytes)}, {"FAKE_ERR", std::to_string(err_bytes)}};
    auto output = run_git(std::nullopt, "", {"status"}, options);
    EXPECT_TRUE(output) << output.error().message();
    return output.value_or(GitOutput{});
  }
  // Must stay declared before path_: members are built in declaration order and path_ is given
  // bin_.path(). Destruction runs in reverse, so path_ ends before the directory object does.
  TempDir bin_;
  ScopedPathPrefix path_;
};

TEST_F(FakeGitOutput, KeepsTwoMebibytesOfEachStreamAndReadsTheRestToTheEnd) {
  struct Case {
    std::size_t out, err;
    std::size_t kept_out, kept_err;
    bool truncated;
  };
  // Each stream keeps the smaller of what was written and kGitOutputCap, counted separately.
  // Exactly the cap is not a truncation; one byte more is, and the kept size stays the same, so
  // the flag is the only sign that output was lost.
  const Case cases[] = {
      {kGitOutputCap, 0, kGitOutputCap, 0, false},
      {kGitOutputCap + 1, 0, kGitOutputCap, 0, true},
      {3 * 1024 * 1024, 0, kGitOutputCap, 0, true},
      // Standard error is cut silently: no flag.
      {10, 3 * 1024 * 1024, 10, kGitOutputCap, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.out) + "/" + std::to_string(c.err));
    GitOutput output = run(c.out, c.err);
    EXPECT_EQ(output.out.size(), c.kept_out);
    EXPECT_EQ(output.err.size(), c.kept_err);
    EXPECT_EQ(output.stdout_truncated, c.truncated);
    // The writer was never left blocked on a full pipe: it ran to its own exit.
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_FALSE(output.timed_out);
  }
}

TEST(GitRunner, TimeLimitKillsTheWholeGroupAndReportsNoExitCode) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  const fs::path pid_file = bin.path() / "child.pid";
  // The shell starts one sleep in the background, stores its pid from $! and then waits on a
  // second sleep. Killing just the shell would leave the background sleep running for a minute,
  // which is what the pid file lets the test detect.
  write_script(bin, "git", "sleep 60 &\necho $! > \"$PID_FILE\"\nsleep 60\n");

  // The 1s limit also has to leave the script time to write the pid file, since the checks below
  // read it.
  auto output = run_git(std::nullopt, "", {"push"}, with_env("PID_FILE", pid_file.string(), 1s));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_TRUE(output->timed_out);
  EXPECT_FALSE(output->exit_code.has_value());
  EXPECT_FALSE(output->succeeded());
  // A time-out is worded as the label followed by "timed out", with no colon and no text from git.
  EXPECT_EQ(check_git_output(*output, "git push failed").error().message(), "git push failed timed out");

  // The grandchild git left behind died with the group.
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  // child stays 0 if the file is missing or empty. Stop here then, because 0 is not the pid of the
  // sleep and the check below would mean nothing.
  ASSERT_GT(child, 0);
  EXPECT_TRUE(torvanel::testing::process_ended(child))
      << "survivor: " << torvanel::testing::read_text("/proc/" + std::to_string(child) + "/stat");
}

// The calls below pass no limit of their own, so they can end after 1s only if they look up the
// current limits when they run.
TEST(GitRunner, OperationsTakeTheTimeLimitsOfTheMoment) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  write_script(bin, "git", "sleep 60");
  // The script sleeps for 60 seconds, so every limit used below has to be lowered; one left out
  // would make its call wait for a longer limit or for the script's end.
  ScopedGitTimeLimits limits({.version = 1s, .network = 1s, .standard = 1s});

  RepoDir repo{bin.path().string(), bin.path(), std::nullopt};
  EXPECT_EQ(git_op_status(repo).error().message(), "git status failed timed out");
  // This helper is given no label, so the time-out text starts with the general "git command".
  EXPECT_EQ(git_stdout_first_line(std::nullopt, "", {"rev-parse"}).error().message(), "git command timed out");
  // A version run that never answers means git is not usable.
  GitAvailabilityCache cache;
  EXPECT_EQ(cache.check(std::nullopt).error().message(), "git is not available on PATH. Install Git and retry.");
}

// PATH is replaced here, not prefixed, so a git installed on the machine cannot be found. The
// outcome is an error and not a GitOutput with an exit code, because no process ever ran.
TEST(GitRunner, MissingGitIsASpawnFailure) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  auto output = run_git(std::nullopt, "", {"--version"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), GitError::Kind::SpawnFailed);
  EXPECT_EQ(output.error().message(), "failed to spawn git: No such file or directory (os error 2)");
}

TEST(GitRunner, EnvironmentIsFixedAndNeverPointsGitElsewhere) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  write_script(bin, "git", "env");
  ScopedEnv dir("GIT_DIR", "/elsewhere/.git");
  ScopedEnv tree("GIT_WORK_TREE", "/elsewhere");
  ScopedEnv index("GIT_INDEX_FILE", "/elsewhere/index");
  ScopedEnv objects("GIT_OBJECT_DIRECTORY", "/elsewhere/objects");
  ScopedEnv common("GIT_COMMON_DIR", "/elsewhere/.git");
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='evil'");
  ScopedEnv count("GIT_CONFIG_COUNT", "1");
  // LC_ALL and GIT_TERMINAL_PROMPT are set to values other than the expected ones. The test passes
  // only if the runner overwrites inherited values; filling in missing ones would not be enough.
  ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");

  auto output = run_git(std::nullopt, "", {});
  ASSERT_TRUE(output) << output.error().message();
  // The added newline lets the first variable in the listing match too, since every pattern starts
  // with a newline to tie it to the beginning of a line.
  std::string env = "\n" + output->out;
  // The closing newline in each pattern pins the whole value: "GIT_ASKPASS=" followed by a newline
  // matches only when the value is empty.
  for (std::string_view expected :
       {"\nGIT_TERMINAL_PROMPT=0\n", "\nGIT_ASKPASS=\n", "\nSSH_ASKPASS=\n", "\nGIT_OPTIONAL_LOCKS=0\n",
        "\nGCM_INTERACTIVE=Never\n", "\nGCM_PROVIDER=\n", "\nLC_ALL=C\n"})
    EXPECT_NE(env.find(expected), std::string::npos) << expected;
  // These patterns stop at the equals sign, so a removed variable must be absent altogether; being
  // set to an empty value would fail as well.
  for (std::string_view removed : {"\nGIT_DIR=", "\nGIT_WORK_TREE=", "\nGIT_INDEX_FILE=", "\nGIT_OBJECT_DIRECTORY=",
                                   "\nGIT_COMMON_DIR=", "\nGIT_CONFIG_PARAMETERS=", "\nGIT_CONFIG_COUNT="})
    EXPECT_EQ(env.find(removed), std::string::npos) << removed;
}

class GitRunnerRepo : public GitFixture {};

// Git prefers GIT_DIR and GIT_WORK_TREE to the folder it starts in. If they reached the child,
// status would report other.txt from the second repository instead of mine.txt.
TEST_F(GitRunnerRepo, InheritedRepositoryVariablesDoNotRedirectARealRun) {
  fs::path mine = init_repo("mine");
  fs::path other = init_repo("other");
  write(mine, "mine.txt", "x");
  write(other, "other.txt", "y");
  ScopedEnv dir("GIT_DIR", (other / ".git").string());
  ScopedEnv tree("GIT_WORK_TREE", other.string());

  auto output = run_git(std::nullopt, mine.string(), {"status", "--porcelain", "--untracked-files=all"});
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "?? mine.txt\n");
}

TEST_F(GitRunnerRepo, StandardInputBytesReachGit) {
  fs::path repo = init_repo("repo");
  GitRunOptions options;
  options.stdin_bytes = "blob content\n";
  // With --stdin, git hashes everything up to end of file, so the runner must also close the pipe
  // after the last byte or the command would wait until its time limit. The id covers the header
  // "blob 13", a NUL and the 13 bytes given, so a lost or added byte changes it.
  auto output = run_git(std::nullopt, repo.string(), {"hash-object", "--stdin"}, options);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "de2fd67c30b7f83c93682ed83ebff8a57a447cb5\n");  // the id of "blob content\n"
}

class GitCommandsRepo : public testing::GitCommandFixture {
 protected:
  // Holds the hook script. It is not put on PATH, so the commands below run the real git.
  TempDir bin_;
};

// A folder that arrives with its own .git (downloaded, unpacked) may name any program as its
// fsmonitor hook. No command may run it, whatever git subcommand it ends in.
TEST_F(GitCommandsRepo, ARepositorysFsmonitorProgramNeverRuns) {
  fs::path remote = work() / "remote.git";
  git(work(), {"init", "-q", "--bare", "-b", "main", remote.string()});
  fs::path repo = init_repo("repo");
  write(repo, "a.txt", "one\n");
  write(repo, "b.txt", "one\n");
  commit_all(repo, "first");
  git(repo, {"remote", "add", "origin", remote.string()});
  // The -u option records origin/main as upstream, which lets the later pull and push work without
  // naming a remote or branch.
  git(repo, {"push", "-q", "-u", "origin", "main"});
  git(repo, {"branch", "other"});
  // rev-parse ends its output with a newline; the first 40 characters are the id alone.
  const std::string first = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  write(repo, "a.txt", "two\n");
  write(repo, "b.txt", "two\n");
  write(repo, "c.txt", "new\n");

  const fs::path marker = work() / "fsmonitor-ran";
  // The marker file is the only trace of a hook run. The script then exits with 1, so it offers
  // git no answer about changed files.
  const fs::path hook = write_script(bin_, "hook", "touch '" + marker.string() + "'\nexit 1");
  // Set only after the fixture has made its commits and edits. Those git calls carry no override,
  // so an earlier setting could have created the marker before the table starts.
  git(repo, {"config", "core.fsmonitor", hook.string()});
  // Checked once more at the end: the hook is live for a git run outside our runner.

  const std::string root = repo.string();
  // The order matters, as the calls share one repository. Staging a.txt gives the staged diff
  // something to show; c.txt is unstaged and b.txt restored, so the commit holds a.txt alone. The
  // push then has a commit to send, and the checkouts find no edited tracked file in their way.
  const std::pair<std::string, json> calls[] = {
      {"git_resolve_repo", {{"cwd", root}}},
      {"git_panel_snapshot", {{"cwd", root}}},
      {"git_status", {{"repoRoot", root}}},
      {"git_diff", {{"repoRoot", root}, {"path", "a.txt"}, {"staged", false}}},
      {"git_diff", {{"repoRoot", root}, {"staged", false}}},
      {"git_diff_content", {{"repoRoot", root}, {"path", "a.txt"}, {"staged", false}}},
      {"git_stage", {{"repoRoot", root}, {"paths", {"a.txt", "c.txt"}}}},
      {"git_diff_content", {{"repoRoot", root}, {"path", "a.txt"}, {"staged", true}}},
      {"git_unstage", {{"repoRoot", root}, {"paths", {"c.txt"}}}},
      {"git_discard", {{"repoRoot", root}, {"entries", {{{"path", "b.txt"}, {"untracked", false}}}}}},
      {"git_commit", {{"repoRoot", root}, {"message", "second"}}},
      {"git_log", {{"repoRoot", root}}},
      {"git_show_commit", {{"repoRoot", root}, {"sha", first}}},
      {"git_commit_files", {{"repoRoot", root}, {"sha", first}}},
      {"git_commit_file_diff", {{"repoRoot", root}, {"sha", first}, {"path", "a.txt"}}},
      {"git_list_branches", {{"repoRoot", root}}},
      {"git_remote_url", {{"repoRoot", root}}},
      {"git_fetch", {{"repoRoot", root}}},
      {"git_pull_ff_only", {{"repoRoot", root}}},
      {"git_push", {{"repoRoot", root}}},
      {"git_checkout_branch", {{"repoRoot", root}, {"branch", "other"}}},
      {"git_checkout_branch", {{"repoRoot", root}, {"branch", "main"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name + " " + args.dump());
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_FALSE(fs::exists(marker));
    // Clears the marker so that a failure is charged only to the call that caused it.
    fs::remove(marker);
  }

  // The loop removed the marker after its last call, so a marker found now comes from this run.
  git(repo, {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker)) << "the hook never runs, so the table above proves nothing";
}

TEST(GitOutputCheck, ClassifiesFailuresWithTheirExactTexts) {
  struct Case {
    std::string err, out;
    std::optional<int> exit_code;
    bool timed_out;
    std::string label, expected;  // empty expected: success
  };
  // The rows fix the order of the checks. A time-out wins even when stderr says "authentication
  // failed", and exit code 0 succeeds despite warnings. Otherwise stderr is searched without
  // regard to case for known phrases. Authentication messages quote its first line only, so
  // "line2" is dropped. With no phrase found, the text is trimmed stderr, then trimmed stdout,
  // then "unknown git error".
  const Case cases[] = {
      {"", "", 0, false, "git add failed", ""},
      {"warning: noise", "", 0, false, "git add failed", ""},
      {"", "", 1, false, "git add failed", "git add failed: unknown git error"},
      {"", "  only stdout \n", 1, false, "git add failed", "git add failed: only stdout"},
      {"\n fatal: bad thing \n", "out", 128, false, "git status failed", "git status failed: fatal: bad thing"},
      {"remote: Invalid credentials\r\nline2\n", "", 128, false, "git push failed",
       "authentication required: remote: Invalid credentials. Configure a credential helper or SSH key."},
      {"git@host: Permission denied (PUBLICKEY).\n", "", 128, false, "git fetch failed",
       "authentication required: git@host: Permission denied (PUBLICKEY).. Configure a credential helper or SSH key."},
      {"fatal: could not read Username for 'https://x': terminal prompts disabled", "", 128, false, "git push failed",
       "authentication required: fatal: could not read Username for 'https://x': terminal prompts disabled. "
       "Configure a credential helper or SSH key."},
      {"HOST KEY VERIFICATION FAILED.\nfatal: Could not read from remote", "", 128, false, "git fetch failed",
       "host key verification failed. Run the command once in the terminal to trust the host."},
      // Only standard error is searched for the phrases.
      {"", "authentication failed", 1, false, "git pull --ff-only failed",
       "git pull --ff-only failed: authentication failed"},
      // Killed by someone else's signal: no exit code, not a time-out.
      {"", "", std::nullopt, false, "git add failed", "git add failed: unknown git error"},
      {"authentication failed", "", std::nullopt, true, "git push failed", "git push failed timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // GitOutput takes out before err, the reverse of Case. Both are strings, so swapping them
    // would still compile.
    GitOutput output{c.out, c.err, c.exit_code, c.timed_out, false};
    auto checked = check_git_output(output, c.label);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked);
    } else {
      // error() may be read only on a failed result. The assertion leaves the whole test, so the
      // remaining rows are not run after it fires.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.expected);
    }
  }
}

// Here error() is compared as text directly, while the same refusal from git_command_for_target is
// read through message().
TEST(WslDistroName, RefusalIsAPlainText) {
  EXPECT_TRUE(validate_wsl_distro_name("my distro_1"));
  EXPECT_EQ(validate_wsl_distro_name("a;b").error(), "unsafe WSL distro name: a;b");
  EXPECT_EQ(validate_wsl_distro_name("..").error(), "unsafe WSL distro name: ..");
}

TEST(GitCommandForTarget, BuildsLocalAndWslCommandLines) {
  auto local = git_command_for_target(std::nullopt, "/r", {"status", "-z"});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->program, "git");
  EXPECT_EQ(local->args, (std::vector<std::string>{"-c", "core.fsmonitor=false", "status", "-z"}));
  EXPECT_EQ(local->cwd, "/r");
  // An empty folder leaves cwd unset instead of passing on an empty path.
  EXPECT_FALSE(git_command_for_target(std::nullopt, "", {})->cwd);
  // Every transfer refuses the ext:: transport, whatever the options before its subcommand.
  const std::vector<std::vector<std::string>> transfers{
      {"clone", "ext::sh -c x", "dir"}, {"fetch", "--prune"}, {"pull", "--ff-only"}, {"-C", "/r", "push"}};
  // The last row puts "-C /r" first, so the subcommand has to be found behind an option and that
  // option's value. Looking at args[0] alone would miss the push.
  for (const auto& args : transfers) {
    // The -c settings have to stand before the subcommand, where git reads its global options.
    std::vector<std::string> expected{"-c", "core.fsmonitor=false", "-c", "protocol.ext.allow=never"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(git_command_for_target(std::nullopt, "", args)->args, expected);
  }

  auto wsl = git_command_for_target("Ubuntu", "/home/u/repo", {"status", "--porcelain=v2"});
  ASSERT_TRUE(wsl);
  EXPECT_EQ(wsl->program, "wsl.exe");
  EXPECT_EQ(wsl->args, (std::vector<std::string>{"-d", "Ubuntu", "--cd", "/home/u/repo", "--exec", "git", "-c",
                                                 "core.fsmonitor=false", "status", "--porcelain=v2"}));
  // The folder is a path inside the distro and travels through --cd, so it must not also become
  // the working directory of wsl.exe.
  EXPECT_FALSE(wsl->cwd);
  auto no_folder = git_command_for_target("Ubuntu", "", {"--version"});
  EXPECT_EQ(no_folder->args,
            (std::vector<std::string>{"-d", "Ubuntu", "--exec", "git", "-c", "core.fsmonitor=false", "--version"}));

  EXPECT_EQ(git_command_for_target("a;b", "", {}).error().message(), "unsafe WSL distro name: a;b");
  // An empty name is refused as well, and the message then ends without the colon and the name.
  EXPECT_EQ(git_command_for_target("", "", {}).error().message(), "unsafe WSL distro name");
}

TEST(GitRunner, WslTargetAnswersNotAvailableWithoutStartingAnything) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  torvanel::testing::FakeProgram wsl(bin, "wsl.exe");
  torvanel::testing::FakeProgram git(bin, "git");
  EXPECT_EQ(run_git("Ubuntu", "/home/u", {"status"}).error().message(), workspace::kWslUnavailable);
  // The name is checked before availability: a bad name gets its own message even where WSL cannot
  // be used.
  EXPECT_EQ(run_git("a;b", "/home/u", {"status"}).error().message(), "unsafe WSL distro name: a;b");
  // Both programs can be found on PATH, so a start of either would have been counted.
  EXPECT_EQ(wsl.run_count() + git.run_count(), 0);
}

}  // namespace
}  // namespace torvanel::git
