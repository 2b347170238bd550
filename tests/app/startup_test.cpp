/*
 * Pins down how a launch is read from its arguments, partly by calling the parsing functions
 * directly and partly by running the built program and comparing its exit code and output bytes. A
 * table fixes which mode wins when several options are given, and the program runs confirm some of
 * those choices from outside. The notify helper writes to its controlling terminal, so its tests
 * go through a Python script that provides a pseudo-terminal and returns both output streams. The
 * last test covers the folder and files taken from path arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cli.hpp"
#include "app/launch.hpp"
#include "app/notify_helper.hpp"
#include "core/json.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::app {
namespace {

namespace fs = std::filesystem;
using testing::built_program;
using testing::run_program;

TEST(CommandLine, VersionAndUsageAreByteExact) {
  testing::TempHome home;
  auto version = run_program({built_program("torvanel"), "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "Torvanel 0.1.0\n");
  // Fourteen characters and the newline.
  EXPECT_EQ(version.out.size(), 15u);

  auto usage = run_program({built_program("torvanel"), "-h"});
  EXPECT_EQ(usage.exit_code, 0);
  // Bytes, not characters: the dash in the heading alone takes three bytes in UTF-8.
  EXPECT_EQ(usage.out.size(), 299u);
  EXPECT_EQ(usage.out, kUsageText);
  EXPECT_NE(usage.out.find("Torvanel 0.1.0 \xe2\x80\x94 AI-native terminal emulator\n"), std::string::npos);
  EXPECT_NE(usage.out.find("  --version, -v  Print version and exit\n"), std::string::npos);
}

// Version beats ACP, which beats usage, whatever their order on the line. Options match case
// exactly and short ones cannot be bundled, so "-dv" is neither -d nor -v. The helper word counts
// only as the first argument, where it wins even over -v; after "-x" it is ignored.
TEST(CommandLine, PrecedenceOfModes) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    bool headless = false;
    bool dock = false;
  };
  const Case cases[] = {
      {{}, Mode::Desktop},
      {{"--help", "--version"}, Mode::Version},
      {{"--acp", "-v"}, Mode::Version},
      {{"--help", "--acp"}, Mode::Acp},
      {{"--acp", "--headless", "--dock"}, Mode::Acp},
      {{"--ACP"}, Mode::Desktop},
      {{"notes.txt", "-v"}, Mode::Version},
      {{"-h", "--headless"}, Mode::Usage, true},
      {{"--HELP"}, Mode::Desktop},
      {{"-dv"}, Mode::Desktop},
      {{"--verbose"}, Mode::Desktop},
      {{"-d"}, Mode::Desktop, true},
      {{"--daemon", "--dock"}, Mode::Desktop, true, true},
      {{"--dock"}, Mode::Desktop, false, true},
      {{"-x", "__torvanel_notify", "a", "b"}, Mode::Desktop},
      {{"__torvanel_notify", "Build", "done"}, Mode::NotifyHelper},
      {{"__kavri_notify", "-v"}, Mode::NotifyHelper},
      {{"__torvanel_notify"}, Mode::NotifyHelper},
  };
  for (const auto& c : cases) {
    // The program's own name comes first, so a case's first argument lands at index 1.
    std::vector<std::string> argv{"torvanel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto cl = parse_command_line(argv);
    std::string label = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(cl.mode, c.mode) << label;
    // The flags are compared in these two modes only. The row "--acp --headless --dock" therefore
    // says nothing about what the parser stores in them.
    if (c.mode == Mode::Desktop || c.mode == Mode::Usage) {
      EXPECT_EQ(cl.headless, c.headless) << label;
      EXPECT_EQ(cl.dock, c.dock) << label;
    }
  }
  // A title without a message is accepted, and the flag records that the message was absent.
  auto notify = parse_command_line(std::vector<std::string>{"torvanel", "__torvanel_notify", "OnlyTitle"});
  EXPECT_FALSE(notify.notify_has_message);
}

// The same two arguments that the table above maps to the desktop mode, now given to the real
// program.
TEST(CommandLine, NonOptionsStartTheApplication) {
  testing::TempHome home;
  for (std::string arg : {"--HELP", "-dv"}) {
    // The application keeps running until it is stopped; the runner kills it at the limit,
    // which leaves a loaded machine time to get it started.
    auto run = run_program({built_program("torvanel"), arg}, "", 5000);
    // The start message belongs on standard error and standard output stays empty. The exit code
    // is not checked, because the run ends by being killed.
    EXPECT_NE(run.err.find("Torvanel 0.1.0 started"), std::string::npos) << arg << ": " << run.err;
    EXPECT_EQ(run.out, "") << arg;
  }
}

// Runs the helper with its controlling terminal on a fresh pseudo-terminal and returns
// {stdout, bytes the terminal received}.
std::pair<std::string, std::string> run_helper_in_pty(const std::vector<std::string>& args, bool marker) {
  // pty.fork makes the pseudo-terminal the child's controlling terminal, and dup2 then moves the
  // child's standard output to a pipe, so the two kinds of output cannot mix. The parent must
  // close its own write end, or reading the pipe would never reach its end. On Linux, reading the
  // terminal after the child has gone raises OSError, which ends the second loop. Hex carries
  // arbitrary bytes through JSON.
  const char* script = R"PY(
import json, os, pty, sys
prog = sys.argv[1]; args = sys.argv[2:]
r, w = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(w, 1)
    os.execv(prog, [prog] + args)
os.close(w)
out = b''
while True:
    chunk = os.read(r, 4096)
    if not chunk: break
    out += chunk
os.waitpid(pid, 0)
tty = b''
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk: break
    tty += chunk
sys.stdout.write(json.dumps({"out": out.hex(), "tty": tty.hex()}))
)PY";
  // Both variables are set explicitly, so the result does not depend on the terminal the tests are
  // started from.
  testing::ScopedEnv t("TORVANEL_TERMINAL", marker ? std::optional<std::string>("1") : std::nullopt);
  testing::ScopedEnv k("KAVRI_TERMINAL", std::nullopt);
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script, built_program("torvanel")};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_program(argv);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto parsed = parse_json(run.out).value();
  // Two digits make one byte: "1b5d" becomes ESC and "]".
  auto unhex = [](const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
  };
  return {unhex(parsed["out"]), unhex(parsed["tty"])};
}

// The helper prints "{}" whether or not it notifies. The sequence goes to the terminal itself, and
// only when the marker variable is present.
TEST(NotifyHelper, WritesOsc777ToTheTerminalOnlyInsideOne) {
  auto [out, tty] = run_helper_in_pty({"__torvanel_notify", "Build", "done"}, true);
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(tty, "\x1b]777;notify;Torvanel;Build;done\x07");

  auto [out2, tty2] = run_helper_in_pty({"__torvanel_notify", "Build", "done"}, false);
  EXPECT_EQ(out2, "{}");
  EXPECT_EQ(tty2, "");

  // With a title but no message nothing is sent, even with the marker set.
  auto [out3, tty3] = run_helper_in_pty({"__kavri_notify", "OnlyTitle"}, true);
  EXPECT_EQ(out3, "{}");
  EXPECT_EQ(tty3, "");
}

TEST(NotifyHelper, ControlCharactersNeverReachTheTerminal) {
  // The title tries to end the notification early and start a sequence of its own. Losing ESC and
  // BEL turns that into plain text. The message holds the C1 string terminator twice, as the bare
  // byte 9C and as its UTF-8 form C2 9C; both go, as do CR and LF, leaving "done".
  auto [out, tty] = run_helper_in_pty({"__torvanel_notify", "Bu\x1b]52;c;eA==\x07ild", "do\x9c\xc2\x9cne\r\n"}, true);
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(tty, "\x1b]777;notify;Torvanel;Bu]52;c;eA==ild;done\x07");
  // The check mark is E2 9C 93, so a filter that dropped every 9C byte would break it. Only whole
  // control characters may be removed.
  EXPECT_EQ(strip_control_characters("caf\xc3\xa9 \xe2\x9c\x93\x7f\x01"), "caf\xc3\xa9 \xe2\x9c\x93");
}

// The first existing entry sets the folder: itself if it is a folder, its parent if it is a file.
// Files are collected from all entries, and later folders change nothing.
TEST(LaunchFacts, FirstEntryDecidesTheFolder) {
  testing::TempDir tmp;
  auto root = tmp.path();
  tmp.write("work/a.txt", "a");
  tmp.write("proj1/x.rs", "x");
  fs::create_directories(root / "work/proj");
  fs::create_directories(root / "proj2");
  fs::create_directory_symlink(root / "proj2", root / "link");
  auto s = [&](const char* rel) { return (root / rel).string(); };

  auto file_then_folder = compute_launch_facts(std::vector<std::string>{s("work/a.txt"), s("work/proj")});
  EXPECT_EQ(file_then_folder.dir, s("work"));
  EXPECT_EQ(file_then_folder.files, std::vector<std::string>{s("work/a.txt")});

  auto folders_then_file = compute_launch_facts(std::vector<std::string>{s("proj1"), s("proj2"), s("proj1/x.rs")});
  EXPECT_EQ(folders_then_file.dir, s("proj1"));
  EXPECT_EQ(folders_then_file.files, std::vector<std::string>{s("proj1/x.rs")});

  auto missing = compute_launch_facts(std::vector<std::string>{s("nope")});
  EXPECT_FALSE(missing.dir);
  EXPECT_TRUE(missing.files.empty());

  // Options and the missing path are passed over, which makes the link the first entry that
  // counts.
  auto options_skipped = compute_launch_facts(std::vector<std::string>{"-d", "--headless", s("nope"), s("link")});
  EXPECT_EQ(options_skipped.dir, s("proj2"));  // links are followed

  // The current folder belongs to the whole process, so it is put back before the checks, and both
  // results are computed while it is still changed.
  auto cwd = fs::current_path();
  fs::current_path(root / "work");
  auto dot = compute_launch_facts(std::vector<std::string>{"."});
  auto relative_file = compute_launch_facts(std::vector<std::string>{"a.txt"});
  fs::current_path(cwd);
  EXPECT_EQ(dot.dir, s("work"));
  EXPECT_EQ(relative_file.files, std::vector<std::string>{s("work/a.txt")});
}

}  // namespace
}  // namespace torvanel::app
