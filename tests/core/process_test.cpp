/*
 * Starts real programs, mostly small shell scripts, and checks how they are started, fed, read,
 * limited and killed. `run_process` takes a spec and returns once the run is over, with the
 * collected output; `spawn_process` returns a handle whose pipes and signals the test drives
 * itself. What is still running is judged from the process list, not from what the code under test
 * reports. Many scripts print their process ids first, so the tests can look up or kill exactly
 * those processes afterwards. Several tests repeat the same checks with `die_with_parent` set,
 * because such children are started by a different route.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "support/fake_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;
using testing::FakeProgram;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using namespace std::chrono_literals;

// Every test that starts something also gets a limit, so a fault shows as a failure, not a hang.
constexpr auto kSafetyLimit = std::chrono::milliseconds(60s);

// Whatever a test appends to `argv` after this reaches the script as `$0`, then `$1` and so on. A
// test that sets its own `timeout` replaces the safety limit.
ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", std::move(script)};
  spec.timeout = kSafetyLimit;
  return spec;
}

// "abcdefg\n" repeated, as `yes abcdefg` prints it, cut to `size` bytes.
std::string yes_text(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "abcdefg\n";
  // The loop adds whole lines and may overshoot, so the end is cut: size 10 gives "abcdefg\nab",
  // and size 0 gives an empty string.
  out.resize(size);
  return out;
}

// Zombies (`Z`) and dead entries (`X`) keep their group id in the list until they are reaped.
// Counting them would make a group that was just killed look alive.
std::vector<ProcStat> live_members(pid_t pgid) {
  std::vector<ProcStat> live;
  for (auto& p : list_processes())
    if (p.pgid == pgid && p.state != 'Z' && p.state != 'X') live.push_back(p);
  return live;
}

// Text for failure messages, one process to a line, such as "12 (sleep) S".
std::string describe(const std::vector<ProcStat>& procs) {
  std::string out;
  for (const auto& p : procs) out += std::to_string(p.pid) + " (" + p.comm + ") " + p.state + "\n";
  return out;
}

// For kills that are not awaited by the code under test: the kernel ends SIGKILLed processes
// asynchronously, so give them a (generous) moment.
bool group_ends_eventually(pid_t pgid) {
  // 1000 rounds of 10 ms make about ten seconds at most; a group that is already empty returns at
  // once.
  for (int i = 0; i < 1000; ++i) {
    if (live_members(pgid).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A process that has ended but is not yet reaped counts as not alive, the same as a pid that is
// not listed at all.
bool alive(pid_t pid) {
  for (const auto& p : list_processes())
    if (p.pid == pid) return p.state != 'Z' && p.state != 'X';
  return false;
}

// Reading stops at the first thing that is not a number: "12 34\n" gives 12 and 34, and empty text
// gives an empty list.
std::vector<pid_t> pids_in(const std::string& text) {
  std::istringstream in(text);
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe; later calls on the
// same descriptor would miss it. The newline is kept in the result, so an empty string means the
// end of the stream or a failed read, not a blank line.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// A pipe may accept only part of the bytes, so the rest is offered again until none is left. A
// failed ASSERT leaves only this function, not the calling test, and it needs the return type to
// be void.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// gtest builds a new fixture for each test, so each one gets its own `TempHome`. The environment
// test relies on it being what a child sees as HOME.
class Process : public ::testing::Test {
 protected:
  TempHome home_;
};

// ---- capture --------------------------------------------------------------------------------

TEST_F(Process, CapsEachStreamAndKeepsDrainingPastTheCap) {
  constexpr std::size_t kMib = 1024 * 1024;
  struct Case {
    const char* name;
    std::string script;
    // One cap for both streams, but each is counted separately: with both far past it, each keeps
    // a full `kMib`.
    std::size_t cap;
    std::size_t out_size;
    bool out_truncated;
    std::size_t err_size;
    bool err_truncated;
  };
  // Output counts as truncated only once a byte is dropped: 1048576 bytes under a cap of 1048576
  // are complete, while a cap of 0 drops all of "hi\n". In the third case the shell writes to both
  // streams at the same time and waits for the background half, so neither stream may be left
  // unread while the other is drained.
  const Case cases[] = {
      {"stdout far past the cap", "yes abcdefg | head -c 10000000", kMib, kMib, true, 0, false},
      {"stderr far past the cap", "yes abcdefg | head -c 10000000 >&2", kMib, 0, false, kMib, true},
      {"both streams at once", "(yes abcdefg | head -c 3000000 >&2) & yes abcdefg | head -c 3000000; wait", kMib, kMib,
       true, kMib, true},
      {"under the cap", "yes abcdefg | head -c 1000", kMib, 1000, false, 0, false},
      {"exactly the cap", "yes abcdefg | head -c 1048576", kMib, kMib, false, 0, false},
      {"a cap of zero", "echo hi", 0, 0, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec = sh(c.script);
    spec.stdout_cap = spec.stderr_cap = c.cap;
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    // The status of a pipeline is that of its last command, here `head`, so `yes` ending on the
    // closed pipe does not show.
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out.size(), c.out_size);
    EXPECT_EQ(run->err.size(), c.err_size);
    EXPECT_EQ(run->out_truncated, c.out_truncated);
    EXPECT_EQ(run->err_truncated, c.err_truncated);
    // The text repeats every 8 bytes, so a byte lost or doubled in the middle shifts what follows
    // and is noticed. Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of
    // it.
    EXPECT_TRUE(run->out == yes_text(run->out.size()));
    EXPECT_TRUE(run->err == yes_text(run->err.size()));
  }
}

// ---- stdin ----------------------------------------------------------------------------------

TEST_F(Process, StdinBytesReachTheChild) {
  // 4 * 256 = 1024 bytes, zero bytes and newlines among them, so input handled as a C string or
  // line by line would come back different.
  std::string all_bytes;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  std::string big(3 * 1024 * 1024, '\0');  // several pipe buffers, echoed while we still write
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (char& ch : big) ch = static_cast<char>(rng());
  const std::string four_mib(4 * 1024 * 1024, 'x');

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> input;
    std::string expected_out;
  };
  // `cat` echoes while it is being fed, so writing all the input before reading any output would
  // fill both pipes and block both sides. `true` and `head` leave most of the 4 MiB unread: the
  // broken pipe this causes on our side must not turn the run into an error, and the child's own
  // exit code still counts. Empty input and no input look alike to `cat`, which meets the end of
  // the file at once.
  const Case cases[] = {
      {"every byte value", {"cat"}, all_bytes, all_bytes},
      {"more than a pipe holds", {"cat"}, big, big},
      {"counted by a reader", {"wc", "-c"}, std::string(1048577, 'a'), "1048577\n"},
      {"a child that never reads", {"true"}, four_mib, ""},
      {"a child that stops reading early", {"head", "-c", "10"}, four_mib, "xxxxxxxxxx"},
      {"empty input", {"cat"}, std::string(), ""},
      {"no input: /dev/null", {"cat"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.stdin_bytes = c.input;
    spec.timeout = kSafetyLimit;
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_TRUE(run->out == c.expected_out) << run->out.size() << " bytes";
  }
}

// ---- exit status ----------------------------------------------------------------------------

TEST_F(Process, ReportsAnExitCodeOrTheSignal) {
  struct Case {
    std::string script;
    // In each case exactly one of `exit_code` and `signal` is set, so an ending by signal is not
    // folded into a number such as 128 + 15.
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string out, err;
  };
  // `$$` is the shell's own pid, so in the last two cases the shell signals itself and is the
  // process whose status is reported.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt, "", ""},
      {"exit 3", 3, std::nullopt, "", ""},
      {"echo out; echo err >&2; exit 7", 7, std::nullopt, "out\n", "err\n"},
      {"kill -TERM $$", std::nullopt, SIGTERM, "", ""},
      {"kill -KILL $$", std::nullopt, SIGKILL, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = run_process(sh(c.script));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(run->signal, c.signal);
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->err, c.err);
    EXPECT_FALSE(run->timed_out);
    EXPECT_FALSE(run->cancelled);
  }
}

// ---- time limit and cancel ------------------------------------------------------------------

TEST_F(Process, TimeLimitAndCancelKillTheWholeGroupBeforeReturning) {
  for (const bool by_cancel : {false, true}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "time limit");
    // A new folder for each round, so that a marker left by the first round cannot trigger the
    // second round's cancel too early.
    TempDir dir;
    const fs::path marker = dir.path() / "started";
    // The shell leads the group; the background sleep is its grandchild-to-be in the group.
    ProcessSpec spec = sh("sleep 1000 & echo $$ $!; : > \"$1\"; sleep 1000");
    // These two become `$0` and `$1` of the script. The script prints both pids before it creates
    // the marker file, so once the marker exists the output needed below has been written.
    spec.argv.push_back("sh");
    spec.argv.push_back(marker.string());
    CancelToken cancel;
    std::thread canceller;
    if (by_cancel) {
      // The thread cancels through the local token while the run watches the one in its spec, so
      // both must refer to the same state. The safety limit from `sh` stays in force in this
      // round.
      spec.cancel = cancel;
      canceller = std::thread([&] {
        while (!fs::exists(marker)) std::this_thread::sleep_for(5ms);
        cancel.cancel();
      });
    } else {
      // Replaces the safety limit. The second has to be long enough for the shell to start and
      // print its two pids.
      spec.timeout = 1000ms;
    }
    auto run = run_process(spec);
    // Joined before the first ASSERT: that macro returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->timed_out, !by_cancel);
    EXPECT_EQ(run->cancelled, by_cancel);
    // The shell was killed in its final `sleep`, so there is a signal and no exit code.
    EXPECT_EQ(run->exit_code, std::nullopt);
    EXPECT_EQ(run->signal, SIGKILL);
    const auto pids = pids_in(run->out);
    // The first number is the shell, whose pid is also the group id; the second is the background
    // `sleep`.
    ASSERT_EQ(pids.size(), 2u) << run->out;
    // No waiting here: the group must already be gone when run_process returns.
    EXPECT_TRUE(live_members(pids[0]).empty()) << describe(live_members(pids[0]));
    EXPECT_FALSE(alive(pids[1]));
  }
}

// The background `sleep` inherits the shell's stdout, so the pipe does not reach its end when the
// shell exits. Waiting for that end would last until the time limit, and the run would count as
// timed out.
TEST_F(Process, DrainAfterExitStopsWaitingForPipesHeldInTheBackground) {
  ProcessSpec spec = sh("sleep 1000 & echo $$ $!");
  // Counted from the shell's exit: output is still collected for this long, and what was read by
  // then is returned with the normal exit code.
  spec.drain_after_exit = 200ms;
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
  const auto pids = pids_in(run->out);
  ASSERT_EQ(pids.size(), 2u) << run->out;
  // What the shell left running is not ours to kill on a normal exit.
  EXPECT_TRUE(alive(pids[1]));
  ::kill(-pids[0], SIGKILL);
  // The negative pid above addresses the whole group. That id is still valid although the shell is
  // gone, because the `sleep` remains a member.
  EXPECT_TRUE(group_ends_eventually(pids[0]));
}

// ---- environment, folder, start failures ----------------------------------------------------

std::map<std::string, std::string> child_environment(const Environment& env) {
  ProcessSpec spec;
  // With `-0` the entries end in a zero byte instead of a newline, so a value that contains
  // newlines is still read as one entry.
  spec.argv = {"env", "-0"};
  spec.env = env;
  spec.timeout = kSafetyLimit;
  auto run = run_process(spec);
  EXPECT_TRUE(run) << run.error();
  std::map<std::string, std::string> vars;
  // ASSERT cannot be used in a function that returns a value, so after a failed run the empty map
  // is returned by hand.
  if (!run) return vars;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // The first `=` ends the name, so "TORVANEL_TEST_NEW=a=b c" gives the value "a=b c".
    auto eq = entry.find('=');
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    // Skips the entry and its zero byte. An entry without a closing zero ends the loop by using up
    // the rest.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return vars;
}

TEST_F(Process, EnvironmentBuilderRemovesSetsAndStripsGitLocations) {
  // These are set in the test's own environment, from which the child's is derived.
  // `GIT_AUTHOR_NAME` is there to show that removing the git locations does not remove everything
  // that starts with GIT_.
  ScopedEnv keep("TORVANEL_TEST_KEEP", "kept"), drop("TORVANEL_TEST_DROP", "dropped"),
      replaced("TORVANEL_TEST_REPLACED", "old"), author("GIT_AUTHOR_NAME", "Someone");
  // Kept in a list so that they stay set until the test ends; the pointers let the list grow
  // without moving the objects themselves.
  std::vector<std::unique_ptr<ScopedEnv>> git_vars;
  for (auto name : kGitLocationVariables)
    git_vars.push_back(std::make_unique<ScopedEnv>(std::string(name), "/elsewhere"));

  auto vars = child_environment(Environment()
                                    .remove("TORVANEL_TEST_DROP")
                                    .set("TORVANEL_TEST_REPLACED", "new")
                                    .set("TORVANEL_TEST_NEW", "a=b c")
                                    .remove_git_location());
  // `[]` on a missing name gives an empty string, so an absent variable shows as a failed
  // comparison. Where absence is what is expected, `contains` is used, since `[]` would add the
  // name.
  EXPECT_EQ(vars["TORVANEL_TEST_KEEP"], "kept");
  EXPECT_FALSE(vars.contains("TORVANEL_TEST_DROP"));
  EXPECT_EQ(vars["TORVANEL_TEST_REPLACED"], "new");
  EXPECT_EQ(vars["TORVANEL_TEST_NEW"], "a=b c");
  EXPECT_EQ(vars["GIT_AUTHOR_NAME"], "Someone");
  for (auto name : kGitLocationVariables) EXPECT_FALSE(vars.contains(std::string(name))) << name;
  EXPECT_EQ(vars["HOME"], home_.home().string());

  // Nothing inherited; "env" is still found, on the default search path.
  const auto only = child_environment(Environment::empty().set("ONLY", "1"));
  // The whole map is compared, so an extra variable slipped into the child would fail as well as a
  // missing one.
  EXPECT_EQ(only, (std::map<std::string, std::string>{{"ONLY", "1"}}));
}

TEST_F(Process, BareNameIsLookedUpOnTheChildsPath) {
  TempDir bin;
  FakeProgram tool(bin, "torvanel-test-tool", "hello", 0);
  ProcessSpec spec;
  spec.argv = {"torvanel-test-tool", "arg"};
  spec.timeout = kSafetyLimit;
  auto missing = run_process(spec);  // not on our PATH
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The failed start must not have reached the tool by some other way; the count is read before
  // the second run.
  EXPECT_EQ(tool.run_count(), 0);

  // Only the child's PATH changes, not that of this process, so finding the tool now proves that
  // the lookup uses the environment given in the spec.
  spec.env.set("PATH", bin.path().string());
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "hello");
  // What is recorded for a run is its arguments, without the program name.
  EXPECT_EQ(tool.runs(), std::vector<std::string>{"arg"});
}

TEST_F(Process, RunsInTheGivenFolder) {
  TempDir dir;
  ProcessSpec spec;
  // `-P` prints the folder with symbolic links resolved, so the comparison needs a temporary
  // folder whose path contains none.
  spec.argv = {"pwd", "-P"};
  spec.cwd = dir.path();
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, dir.path().string() + "\n");
}

TEST_F(Process, ProgramsThatCannotStartAreErrors) {
  TempDir dir;
  const fs::path file = dir.write("file", "x");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<fs::path> cwd;
    std::string error;
  };
  // A folder that cannot be entered and a program that cannot be executed both come back as an
  // error of the call with the system's own text, not as a child that exits with some code. A
  // missing folder therefore reads the same as a missing program.
  const Case cases[] = {
      {"missing bare name", {"torvanel-no-such-program"}, std::nullopt, "No such file or directory (os error 2)"},
      {"missing path", {(dir.path() / "nope").string()}, std::nullopt, "No such file or directory (os error 2)"},
      {"missing folder", {"true"}, dir.path() / "missing", "No such file or directory (os error 2)"},
      {"folder is a file", {"true"}, file, "Not a directory (os error 20)"},
      {"no program at all", {}, std::nullopt, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    auto run = run_process(spec);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
    // Both entry points must fail in the same way, with the same text, and not hand out a handle
    // to a child that did not start.
    auto child = spawn_process(spec);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.error);
  }
}

// ---- what the child inherits ----------------------------------------------------------------

TEST_F(Process, ChildInheritsOnlyItsStandardStreams) {
  // An inheritable descriptor of ours, and the pipes of another live child.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // Plain `F_DUPFD` gives a copy without the close-on-exec flag, numbered 100 or higher. It would
  // pass into the child unless the start code keeps it out, and would show up as an extra line in
  // the listing.
  const int leaked = ::fcntl(plain, F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  ProcessSpec cat;
  cat.argv = {"cat"};
  // This `cat` waits on its stdin and stays alive through both listings, so our ends of its pipes
  // are open while the other children start.
  auto other = spawn_process(cat);
  ASSERT_TRUE(other) << other.error();

  ProcessSpec spec;
  spec.argv = {"ls", "-1", "/proc/self/fd"};
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  // 0, 1, 2 and the descriptor ls reads the folder with.
  EXPECT_EQ(run->out, "0\n1\n2\n3\n");

  // The same listing through the other entry point, with stdin and stderr on null: the numbers
  // stay the same, because 0 and 2 are still open.
  auto child = spawn_process(spec, {Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(child) << child.error();
  std::string listing;
  // Ends on the empty string that `read_line` returns once `ls` has exited and the pipe is
  // drained.
  for (std::string line; !(line = read_line(child->stdout_pipe().get())).empty();) listing += line;
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
  EXPECT_EQ(child->wait()->exit_code, 0);

  ::close(plain);
  ::close(leaked);
}

TEST_F(Process, SigpipeIsIgnoredHereButNotInTheChild) {
  // Both ways of starting a child are checked, since each has to reset the signal state on its
  // own.
  for (const bool die_with_parent : {false, true}) {
    SCOPED_TRACE(die_with_parent ? "from the spawner thread" : "posix_spawn");
    // A blocked signal in the spawning thread must not reach the child's mask either.
    sigset_t usr1, previous;
    // A signal mask survives both fork and exec, so without a reset the child would start with
    // SIGUSR1 blocked.
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
    ProcessSpec spec;
    // `/proc/self` is resolved by `grep`, so the lines describe the child itself.
    spec.argv = {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    spec.die_with_parent = die_with_parent;
    auto run = run_process(spec);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The mask has been restored by now, so a failing ASSERT does not leave SIGUSR1 blocked for
    // the tests that follow.
    ASSERT_TRUE(run) << run.error();
    // The masks are hexadecimal, bit n-1 for signal n. (glibc itself leaves its two internal
    // real-time signals ignored in a spawned child.)
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    // Both masks start with every bit set, so a value that was not read could not pass for an
    // empty mask; the count of 2 makes sure both lines were found.
    ASSERT_EQ(std::sscanf(run->out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << run->out;
    EXPECT_EQ(blocked, 0u);
    // SIGPIPE is signal 13 on Linux, so its bit is 12, or 0x1000. Only that bit is tested, because
    // other ignored signals are allowed here.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  }

  // With a null new action the call only reports the current one. SIGPIPE has to stay ignored in
  // this process, so that writing to a child that has gone returns an error instead of ending the
  // program.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// ---- long-lived children --------------------------------------------------------------------

TEST_F(Process, SpawnedChildRoundTrip) {
  ProcessSpec spec;
  spec.argv = {"cat"};
  // Without a list of streams the child gets a pipe on each of the three.
  auto child = spawn_process(spec);
  ASSERT_TRUE(child) << child.error();
  for (int fd : {child->stdin_pipe().get(), child->stdout_pipe().get(), child->stderr_pipe().get()}) {
    ASSERT_GE(fd, 3);
    // Close-on-exec keeps our pipe ends out of programs started later. A stray copy of the stdin
    // end would keep this `cat` from seeing the end of its input.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  write_all(child->stdin_pipe().get(), "hello\n");
  EXPECT_EQ(read_line(child->stdout_pipe().get()), "hello\n");
  auto running = child->try_wait();
  ASSERT_TRUE(running) << running.error();
  // "Still running" is a success that holds no status, which is different from an error of the
  // call.
  EXPECT_EQ(*running, std::nullopt);

  // Closing our end is what lets `cat` finish. It has to come before `wait()`, which would
  // otherwise block, with the child still waiting for input.
  child->stdin_pipe().reset();
  EXPECT_EQ(read_line(child->stdout_pipe().get()), "");
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->exit_code, 0);
  EXPECT_EQ(status->signal, std::nullopt);
  EXPECT_EQ(child->wait()->exit_code, 0);  // reaped once, answered again
}

TEST_F(Process, ChildLeadsItsGroupOrItsSession) {
  for (const bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "own session" : "own group");
    ProcessSpec spec;
    spec.argv = {"sleep", "1000"};
    spec.new_session = new_session;
    auto child = spawn_process(spec, {Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child) << child.error();
    std::optional<ProcStat> stat;
    for (const auto& p : list_processes())
      if (p.pid == child->pid()) stat = p;
    ASSERT_TRUE(stat);
    // The child leads its own group in both rounds, so its pid can be used as the group id for
    // `kill_group`.
    EXPECT_EQ(stat->pgid, child->pid());
    // Without its own session the child stays in ours, even though its group is new.
    EXPECT_EQ(stat->session, new_session ? child->pid() : ::getsid(0));
    ASSERT_TRUE(child->kill_group(SIGKILL));
    EXPECT_EQ(child->wait()->signal, SIGKILL);
  }
}

TEST_F(Process, KillingTheGroupEndsDescendantsSignallingTheChildDoesNot) {
  enum class How { KillGroup, SignalChild, DropHandle };
  for (const How how : {How::KillGroup, How::SignalChild, How::DropHandle}) {
    SCOPED_TRACE(static_cast<int>(how));
    // The final `wait` keeps the shell alive as leader of the group while the test looks at the
    // `sleep`.
    ProcessSpec spec = sh("sleep 1000 & echo $!; wait");
    // Held in an optional so that one of the cases can destroy the handle at a chosen moment.
    std::optional<ChildProcess> child;
    {
      auto spawned = spawn_process(spec, {Stdio::Null, Stdio::Pipe, Stdio::Null});
      ASSERT_TRUE(spawned) << spawned.error();
      child.emplace(std::move(*spawned));
    }
    // Taken now because the `DropHandle` case no longer has a handle to ask later.
    const pid_t pgid = child->pgid();
    // Reading the line also makes sure that the `sleep` has been started before anything is
    // killed.
    const auto pids = pids_in(read_line(child->stdout_pipe().get()));
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(alive(pids[0]));
    switch (how) {
      case How::KillGroup:
        ASSERT_TRUE(child->kill_group(SIGKILL));
        EXPECT_EQ(child->wait()->signal, SIGKILL);
        // `wait()` covers only the shell. The `sleep` is not our child, so its end can only be
        // watched for.
        EXPECT_TRUE(group_ends_eventually(pgid)) << describe(live_members(pgid));
        break;
      case How::SignalChild:
        ASSERT_TRUE(child->signal(SIGKILL));
        EXPECT_EQ(child->wait()->signal, SIGKILL);
        EXPECT_TRUE(alive(pids[0]));  // the background sleep lives on in the group
        // Works although the leader has been reaped: the group exists as long as the `sleep` is a
        // member.
        ASSERT_TRUE(child->kill_group(SIGKILL));
        EXPECT_TRUE(group_ends_eventually(pgid));
        break;
      case How::DropHandle:
        // Destroying the handle has to end the whole group, the shell and its `sleep`, without any
        // explicit kill.
        child.reset();
        EXPECT_TRUE(group_ends_eventually(pgid)) << describe(live_members(pgid));
        break;
    }
  }
}

TEST_F(Process, HasChildrenFollowsAShellsChild) {
  // Each `read` holds the script until the test sends a line, and each `echo` tells the test that
  // the step is done. The checks in between therefore look at a settled state, not at a race.
  ProcessSpec spec = sh("read a; sleep 1000 & echo started; read b; kill $!; wait $!; echo gone; read c; exit 0");
  auto shell = spawn_process(spec);
  ASSERT_TRUE(shell) << shell.error();
  const int in = shell->stdin_pipe().get();
  const int out = shell->stdout_pipe().get();
  // `read` is built into the shell, so waiting for the first line needs no child process.
  EXPECT_FALSE(process_has_children(shell->pid()));

  write_all(in, "\n");
  ASSERT_EQ(read_line(out), "started\n");
  EXPECT_TRUE(process_has_children(shell->pid()));

  write_all(in, "\n");
  ASSERT_EQ(read_line(out), "gone\n");  // the shell reaped its child before saying so
  EXPECT_FALSE(process_has_children(shell->pid()));

  // The last `read` meets the end of its input and fails, but the script goes on to `exit 0`.
  shell->stdin_pipe().reset();
  EXPECT_EQ(shell->wait()->exit_code, 0);
}

// ---- the parent-death option and the terminal option ---------------------------------------

// Children with the parent-death signal start from the spawner thread by another route than
// posix_spawn; they must start exactly like any other child.
TEST_F(Process, ParentDeathChildrenStartLikeAnyOther) {
  TempDir dir;
  const fs::path file = dir.write("file", "x");
  auto spec_for = [](std::vector<std::string> argv) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.die_with_parent = true;
    spec.timeout = kSafetyLimit;
    return spec;
  };
  struct Failure {
    std::vector<std::string> argv;
    std::optional<fs::path> cwd;
    std::string error;
  };
  // Besides the failures of the ordinary route, this list has a file that exists but is not
  // executable, which gives error 13 instead of error 2.
  const Failure failures[] = {
      {{"torvanel-no-such-program"}, std::nullopt, "No such file or directory (os error 2)"},
      {{(dir.path() / "nope").string()}, std::nullopt, "No such file or directory (os error 2)"},
      {{"true"}, dir.path() / "missing", "No such file or directory (os error 2)"},
      {{"true"}, file, "Not a directory (os error 20)"},
      {{file.string()}, std::nullopt, "Permission denied (os error 13)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    ProcessSpec spec = spec_for(f.argv);
    spec.cwd = f.cwd;
    auto run = run_process(spec);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), f.error);
  }

  // Only 0, 1 and 2 are inherited, whatever flags our descriptors carry.
  const int leaked = ::fcntl(0, F_DUPFD, 100);
  // A copy of stdin without the close-on-exec flag, as an inheritable descriptor that must not
  // reach the child.
  ASSERT_GE(leaked, 100);
  auto listing = run_process(spec_for({"ls", "-1", "/proc/self/fd"}));
  ::close(leaked);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->out, "0\n1\n2\n3\n");

  // Its own group or session, the working folder, the environment, stdin bytes.
  for (const bool new_session : {false, true}) {
    // `cat` copies "in" without a newline and `echo` continues the same line, giving something
    // like "in 50 50 9 /tmp/x seen". Fields 5 and 6 of the stat line are the group and the
    // session; cutting at single blanks works because the command name `sh` contains none.
    ProcessSpec spec = spec_for({"sh", "-c", "cat; echo \" $$ $(cut -d' ' -f5,6 /proc/$$/stat) $PWD $MARK\""});
    spec.new_session = new_session;
    spec.cwd = dir.path();
    spec.env.set("MARK", "seen");
    spec.stdin_bytes = "in";
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error();
    std::istringstream fields(run->out);
    std::string in, cwd, mark;
    pid_t pid = 0, pgid = 0, sid = 0;
    // The fields are split at blanks, so the temporary folder's path must not contain any.
    fields >> in >> pid >> pgid >> sid >> cwd >> mark;
    EXPECT_EQ(in, "in");
    EXPECT_EQ(pgid, pid);
    EXPECT_EQ(sid, new_session ? pid : ::getsid(0));
    // Compared with links resolved, as the shell may report its folder by the real path.
    EXPECT_EQ(fs::path(cwd), fs::canonical(dir.path()));
    EXPECT_EQ(mark, "seen");
  }
}

// A terminal path short enough to live inside its string object once pointed into the moved
// launch record: the child then opened "" (seen under AddressSanitizer, which lays out the
// stack differently). By either route the child gets the terminal on 0, 1 and 2.
TEST_F(Process, AShortTerminalPathReachesTheChild) {
  for (const bool die_with_parent : {false, true}) {
    SCOPED_TRACE(die_with_parent);
    ProcessSpec spec;
    // Exit code 3 means that one of the three descriptors points elsewhere. `$$` stays the shell's
    // pid inside the substitution, so the shell's descriptors are examined and not those of
    // `readlink`, whose stdout is a pipe.
    spec.argv = {"sh", "-c", "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 3; done"};
    spec.terminal = "/dev/null";
    spec.die_with_parent = die_with_parent;
    spec.timeout = kSafetyLimit;
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0);
  }
}

TEST_F(Process, ParentDeathChildDiesWithTheProgramNotWithItsThread) {
  ProcessSpec spec;
  spec.argv = {PARENT_DEATH_PROGRAM};
  // Only the report line is read through a pipe; stderr is passed through, so messages of the
  // program appear in the test's output.
  auto program = spawn_process(spec, {Stdio::Null, Stdio::Pipe, Stdio::Inherit});
  ASSERT_TRUE(program) << program.error();
  // The program started the child from a worker thread that has ended, checked that the child
  // still runs and that more children start, and says so.
  std::istringstream report(read_line(program->stdout_pipe().get()));
  pid_t child = 0;
  std::string verdict;
  // The line has the form "4211 ok", or "0 " and a reason. Skipping the blanks first lets
  // `getline` take the whole reason, words and all.
  report >> child >> std::ws;
  std::getline(report, verdict);
  ASSERT_EQ(verdict, "ok");
  ASSERT_TRUE(alive(child));

  // Only the program itself is signalled, not its group, and SIGKILL leaves it no chance to run
  // destructors. The end of its child can therefore come only from the parent-death option.
  ASSERT_TRUE(program->signal(SIGKILL));
  EXPECT_EQ(program->wait()->signal, SIGKILL);
  bool gone = false;
  // The child belongs to the killed program and cannot be waited for here, so it is polled for up
  // to about ten seconds.
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = !alive(child);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the child outlived the program";
  if (!gone) ::kill(child, SIGKILL);
}

// ---- helpers --------------------------------------------------------------------------------

TEST(ProcStatLine, CommMayHoldBlanksAndParentheses) {
  struct Case {
    std::string line;
    std::optional<ProcStat> expected;
  };
  // The name runs to the last closing parenthesis: in the second line it is "a) b (c)", where
  // stopping at the first one would give "a" and a wrong state. An empty name is accepted, and so
  // is a newline at the end. A pid that is not a number, a missing parenthesis or a missing
  // session field gives no result at all.
  const Case cases[] = {
      {"123 (sh) S 1 123 120 0 -1 4194304 87", ProcStat{123, "sh", 'S', 1, 123, 120}},
      {"77 (a) b (c)) R 5 6 7 0", ProcStat{77, "a) b (c)", 'R', 5, 6, 7}},
      {"9 () Z 1 9 9 0\n", ProcStat{9, "", 'Z', 1, 9, 9}},
      {"abc (x) S 1 2 3 0", std::nullopt},
      {"12 (x) S 1 2", std::nullopt},
      {"12 (x)", std::nullopt},
      {"12 x S 1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = parse_proc_stat(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->pid, c.expected->pid);
    EXPECT_EQ(got->comm, c.expected->comm);
    EXPECT_EQ(got->state, c.expected->state);
    EXPECT_EQ(got->ppid, c.expected->ppid);
    EXPECT_EQ(got->pgid, c.expected->pgid);
    EXPECT_EQ(got->session, c.expected->session);
  }
  // Checks the parser against a real entry: stays false if this process is not listed, or if its
  // parent or group differs from what the system calls say.
  bool found_self = false;
  for (const auto& p : list_processes())
    if (p.pid == ::getpid()) found_self = p.ppid == ::getppid() && p.pgid == ::getpgrp();
  EXPECT_TRUE(found_self);
}

TEST(FindProgram, FirstExecutableRegularFileOnThePath) {
  TempDir dir;
  // Gives the owner read, write and execute. `plain` does not get this, which is the only thing
  // that sets it apart from `tool`.
  auto executable = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); };
  const fs::path a_tool = dir.write("a/tool", "#!/bin/sh\n");
  const fs::path b_tool = dir.write("b/tool", "#!/bin/sh\n");
  executable(a_tool);
  executable(b_tool);
  const fs::path plain = dir.write("a/plain", "text");
  // A folder normally carries execute bits too, so it is refused for not being a regular file
  // rather than for its permissions.
  fs::create_directories(dir.path() / "a/folder");
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  const std::string missing = (dir.path() / "missing").string();

  struct Case {
    std::string name;
    std::string path;
    std::optional<fs::path> expected;
  };
  // The first match in search order wins, and a folder that does not exist is passed over. A name
  // that contains a slash is taken as a path and found even with an empty search path, but it
  // still has to be executable.
  const Case cases[] = {
      {"tool", missing + ":" + a + ":" + b, a_tool},
      {"tool", b + ":" + a, b_tool},
      {"plain", a, std::nullopt},
      {"folder", a, std::nullopt},
      {"nope", a + ":" + b, std::nullopt},
      {"", a, std::nullopt},
      {a_tool.string(), "", a_tool},
      {plain.string(), a, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " on " + c.path);
    EXPECT_EQ(find_program(c.name, c.path), c.expected);
  }
  EXPECT_TRUE(find_program("sh"));  // on this process's PATH
}

}  // namespace
}  // namespace torvanel
