// Terminal sessions through their commands: ids, closing, the calling window's terminals,
// whole process trees, x-pty-id, working folders, resizes and the foreground checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/process.hpp"
#include "modules/net/log_capture.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"
#include "terminal_harness.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

// Opens real terminals through the application's commands and checks the answers, the output, the
// exit codes, the log and the processes behind them. The fixture sets SHELL and PS1 first, so the
// shells started later show this prompt, and open_ready waits for it before a test types anything.
// Answers to commands are compared at once, but what a shell does with its input comes later, so
// those checks wait or poll. Tests that look into the session table take its mutex first.
constexpr std::string_view kPrompt = "READY> ";

// Every terminal here runs a plain sh with a prompt that is easy to wait for.
class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : shell_("SHELL", "/bin/sh"), ps1_("PS1", std::string(kPrompt)) {}

  // Returns a terminal whose shell is ready for input. EXPECT is used because the ASSERT macros
  // need a function that returns nothing; a terminal that failed to open is therefore reported
  // first and then dereferenced all the same.
  TerminalHarness::Terminal open_ready(json args = json::object(), const std::string& window = "main") {
    auto t = h_.open(std::move(args), window);
    EXPECT_TRUE(t) << t.error();
    EXPECT_TRUE(h_.wait_for_text(*t, kPrompt)) << h_.output(*t);
    return *t;
  }
  // Looks the process up under a shared lock, since the session table is also changed by other
  // threads. An unknown id gives 0, which no real shell has.
  pid_t shell_pid(std::uint32_t id) {
    std::shared_lock lock(h_.state().sessions_mutex);
    auto it = h_.state().sessions.find(id);
    return it == h_.state().sessions.end() ? 0 : it->second->pid;
  }

  // The order of these members matters: home and environment are in place before the harness is
  // built, and the harness is destroyed first, while they still exist.
  TempHome home_;
  ScopedEnv shell_, ps1_;
  TerminalHarness h_;
};

// Lists the live processes of one session. Zombies are left out because a killed process stays in
// the process list until its parent collects it.
std::vector<ProcStat> session_members(pid_t leader) {
  std::vector<ProcStat> out;
  for (const auto& p : list_processes())
    if (p.session == leader && p.state != 'Z') out.push_back(p);
  return out;
}

TEST_F(TerminalTest, IdsCountFromOneAndAFailedOpenSpendsItsId) {
  auto a = open_ready();
  auto b = open_ready();
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(b.id, 2u);
  LogCapture logs;
  auto failed = h_.open({{"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "WSL workspaces are not available on Linux");
  EXPECT_EQ(logs.containing("pty_open failed: WSL workspaces are not available on Linux").size(), 1u);
  // Ids 1 and 2 are open and the failed one used up 3, so this terminal gets 4.
  EXPECT_EQ(open_ready().id, 4u);
  // Argument errors come before the id is taken.
  EXPECT_EQ(h_.call("pty_open", {{"cols", 80}}).error(), "command pty_open missing required key rows");
  // A find result of 0 means the message starts with this text; how it goes on is left open.
  EXPECT_EQ(
      h_.call("pty_open", {{"cols", 70000}, {"rows", 24}}).error().find("invalid args `cols` for command `pty_open`"),
      0u);
  // Follows directly on 4, so neither of the two argument errors took an id.
  EXPECT_EQ(open_ready().id, 5u);
}

TEST_F(TerminalTest, CloseTwiceSucceedsAndTheExitIsReported) {
  auto t = open_ready();
  EXPECT_EQ(h_.call("pty_close", {{"id", t.id}}), json(nullptr));
  EXPECT_EQ(h_.call("pty_close", {{"id", t.id}}), json(nullptr));
  // Our own kill reports the code of a terminated terminal.
  EXPECT_EQ(h_.wait_exit(t), 1);
  // Checked after the exit was reported; from then on the id is unknown to the other commands,
  // while closing it again is still accepted.
  EXPECT_EQ(h_.type(t, "echo\n").error(), "no session");
  EXPECT_EQ(h_.call("pty_has_foreground_job", {{"id", t.id}}).error(), "no session");
}

TEST_F(TerminalTest, CloseAllClosesOnlyTheCallingWindowsTerminals) {
  auto a1 = open_ready({}, "a");
  auto a2 = open_ready({}, "a");
  auto b1 = open_ready({}, "b");
  // Window c has opened nothing, so the count is 0 and the terminals of the other windows stay.
  EXPECT_EQ(h_.call("pty_close_all", {}, "c"), json(0));
  LogCapture logs;
  EXPECT_EQ(h_.call("pty_close_all", {}, "b"), json(1));
  EXPECT_EQ(logs.containing("pty_close_all: reaped 1 orphaned session(s)").size(), 1u);
  EXPECT_EQ(h_.wait_exit(b1), 1);
  for (const auto& t : {a1, a2}) {
    // The typed line is echoed with the sum unsolved, so still-42 can appear only once the shell
    // has run the command.
    EXPECT_EQ(h_.type(t, "echo still-$((40+2))\n"), json(nullptr));
    EXPECT_TRUE(h_.wait_for_text(t, "still-42"));
  }
  EXPECT_EQ(h_.call("pty_close_all", {}, "a"), json(2));
  EXPECT_EQ(h_.wait_exit(a1), 1);
  EXPECT_EQ(h_.wait_exit(a2), 1);
}

TEST_F(TerminalTest, ClosingKillsTheWholeProcessTree) {
  auto t = open_ready();
  const pid_t leader = shell_pid(t.id);
  ASSERT_GT(leader, 0);
  // Starts three sleeps: a plain one, one that ignores the hangup signal, and one that setsid
  // moves to a session of its own. The final wait keeps bash alive as their parent.
  ASSERT_TRUE(h_.type(t, "bash -c 'sleep 1000 & nohup sleep 1000 >/dev/null 2>&1 & setsid sleep 1000 & wait'\n"));
  auto sleepers = [&] {
    auto members = session_members(leader);
    return std::count_if(members.begin(), members.end(), [](const ProcStat& p) { return p.comm == "sleep"; });
  };
  // One left the session; it is found through its parent, which is still in it.
  auto escaped = [&] {
    std::vector<pid_t> out;
    auto all = list_processes();
    for (const auto& p : all) {
      // A process whose session id equals its own pid leads a session, which is what setsid makes
      // of the third sleep.
      if (p.comm != "sleep" || p.session != p.pid || p.state == 'Z') continue;
      auto parent = std::find_if(all.begin(), all.end(), [&](const ProcStat& q) { return q.pid == p.ppid; });
      if (parent != all.end() && parent->session == leader) out.push_back(p.pid);
    }
    return out;
  };
  // The sleeps start some time after the line is typed; closing sooner could miss them and prove
  // nothing.
  ASSERT_TRUE(h_.wait_until([&] { return sleepers() == 2 && escaped().size() == 1; }));
  // Noted before the close, because escaped finds this process through its parent, and that parent
  // is about to be killed.
  const pid_t outsider = escaped()[0];

  ASSERT_EQ(h_.call("pty_close", {{"id", t.id}}), json(nullptr));
  EXPECT_TRUE(h_.wait_until([&] { return session_members(leader).empty(); }));
  // The session check above can't see this process, so it is followed by pid. A zombie counts as
  // ended.
  EXPECT_TRUE(h_.wait_until([&] {
    auto all = list_processes();
    return std::none_of(all.begin(), all.end(), [&](const ProcStat& p) { return p.pid == outsider && p.state != 'Z'; });
  }));
}

TEST_F(TerminalTest, PtyIdHeaderAndBody) {
  // Fixes the next id, so the header values in the table can be written out as constants.
  h_.state().next_id = 7;
  auto t = open_ready();
  ASSERT_EQ(t.id, 7u);
  const std::string missing = "pty_write: missing x-pty-id header";
  struct Case {
    std::optional<std::string> header;
    Result<json> answer;
  };
  // One plus sign and leading zeros are accepted. Blanks, a second sign, trailing letters and an
  // empty value are treated like a missing header, and so is 4294967296, one more than a 32-bit id
  // can hold. The value 8 is well formed but names no terminal.
  const Case cases[] = {
      {"+7", json(nullptr)},           {"7", json(nullptr)},   {"007", json(nullptr)},        {"-7", fail(missing)},
      {"7a", fail(missing)},           {"", fail(missing)},    {std::nullopt, fail(missing)}, {" 7", fail(missing)},
      {"\xef\xbc\x97", fail(missing)}, {"++7", fail(missing)}, {"4294967296", fail(missing)}, {"8", fail("no session")},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.header) headers["x-pty-id"] = *c.header;
    EXPECT_EQ(h_.write_raw(headers, "echo x\n"), c.answer) << c.header.value_or("(none)");
  }
  // The id is given, but the call carries JSON arguments and not raw bytes, so it is refused for
  // its body.
  EXPECT_EQ(h_.call("pty_write", {{"x-pty-id", "7"}}).error(), "pty_write: expected raw body");
  EXPECT_EQ(h_.type(t, ""), json(nullptr));
  // The forms +7, 7 and 007 each sent "echo x". Every one gives the echoed line and the printed x,
  // both ending in "x\r\n", so six matches are expected.
  EXPECT_TRUE(h_.wait_output(t, [](const std::string& out) {
    std::size_t n = 0;
    for (auto at = out.find("x\r\n"); at != std::string::npos; at = out.find("x\r\n", at + 1)) ++n;
    return n >= 3 * 2;  // three writes: each echoed as typed and printed
  }));
}

TEST_F(TerminalTest, WorkingFolderIsRegisteredWhenUsableAndOtherwiseTheTerminalOpensAtHome) {
  TempDir outside;
  fs::create_directory(outside.path() / "proj");
  const fs::path file = outside.write("file.txt", "x");
  LogCapture logs;
  // Opens a terminal with the given arguments and returns the folder its shell prints for pwd.
  auto pwd_of = [&](json args) {
    auto t = open_ready(std::move(args));
    EXPECT_TRUE(h_.type(t, "pwd\n"));
    // Matches a line that starts with a slash, which the echoed pwd command does not.
    std::string marker = "\r\n/";
    EXPECT_TRUE(h_.wait_output(t, [&](const std::string& out) {
      // Waits for a prompt behind the path, so the path's line is known to be complete before it
      // is cut out.
      return out.find(std::string(kPrompt), out.find(marker)) != std::string::npos &&
             out.find(marker) != std::string::npos;
    }));
    std::string out = h_.output(t);
    // Skips the two line end characters but keeps the slash: in "pwd\r\n/tmp/p\r\n" the marker is
    // at 3, the start is 5 and the result is /tmp/p.
    auto start = out.find(marker) + 2;
    return out.substr(start, out.find("\r\n", start) - start);
  };
  const std::string proj = (outside.path() / "proj").string();
  EXPECT_EQ(pwd_of({{"cwd", " " + proj + " "}}), proj);
  EXPECT_TRUE(workspace::registry_contains_path(h_.registry(), fs::canonical(proj)));

  const std::string home = fs::canonical(home_.home()).string();
  // A blank folder counts as no request, so it opens at home without a warning, unlike the refused
  // folders below.
  EXPECT_EQ(pwd_of({{"cwd", "   "}}), home);
  EXPECT_TRUE(logs.containing("unusable").empty());

  struct Refused {
    std::string cwd;
    std::string reason;
  };
  const Refused refused[] = {
      {(outside.path() / "missing").string(), "cwd not accessible: No such file or directory (os error 2)"},
      {file.string(), "cwd is not a directory: " + fs::canonical(file).string()},
      {"/", std::string(workspace::kRootNotAuthorized)},
  };
  // Each refusal still has to give a working terminal, with the reason found in the log and not in
  // the answer.
  for (const auto& r : refused) {
    EXPECT_EQ(pwd_of({{"cwd", r.cwd}}), home) << r.cwd;
    EXPECT_EQ(logs.containing("pty cwd " + r.cwd + " unusable in Local (" + r.reason + "); opening home").size(), 1u)
        << r.cwd;
  }
  // Refusing the root must also keep it out of the registry; registered, it would cover every
  // other path.
  EXPECT_FALSE(workspace::registry_contains_path(h_.registry(), "/"));
}

TEST_F(TerminalTest, AShellThatIsNotDetectedIsIgnored) {
  TempDir bin;
  const fs::path fake = bin.write("myshell", "#!/bin/sh\nexit 9\n");
  fs::permissions(fake, fs::perms::owner_all);
  LogCapture logs;
  // The script would end at once with code 9. A prompt that arrives and an exit code that stays
  // unset show that the default shell was started in its place.
  auto t = open_ready({{"shell", fake.string()}});
  EXPECT_EQ(logs.containing("ignoring non-enumerated shell override '" + fake.string() + "'").size(), 1u);
  EXPECT_EQ(h_.exit_code(t), std::nullopt);
}

TEST_F(TerminalTest, AChildThatEndsAtOnceStillGetsItsIdAndIsTornDown) {
  TempDir bin;
  const fs::path quick = bin.write("quick", "#!/bin/sh\nprintf bye\nexit 4\n");
  fs::permissions(quick, fs::perms::owner_all);
  // Replaces the fixture's SHELL for this test, and the scope's end brings /bin/sh back.
  ScopedEnv shell("SHELL", quick.string());
  // open_ready can't be used here, since this program prints no prompt to wait for.
  auto t = h_.open();
  ASSERT_TRUE(t);
  EXPECT_EQ(h_.wait_exit(*t), 4);
  EXPECT_EQ(h_.output(*t), "bye");
  // Polled because the session may leave the table a little after its exit is reported.
  EXPECT_TRUE(h_.wait_until([&] { return h_.type(*t, "x") == Result<json>(fail("no session")); }));
}

TEST_F(TerminalTest, ResizeReachesTheTerminal) {
  auto t = open_ready({{"cols", 100}, {"rows", 30}});
  ASSERT_TRUE(h_.type(t, "stty size\n"));
  // stty prints rows before columns, the reverse of the order in the arguments above.
  EXPECT_TRUE(h_.wait_for_text(t, "30 100"));
  EXPECT_EQ(h_.call("pty_resize", {{"id", t.id}, {"cols", 132}, {"rows", 43}}), json(nullptr));
  ASSERT_TRUE(h_.type(t, "stty size\n"));
  EXPECT_TRUE(h_.wait_for_text(t, "43 132"));
  EXPECT_EQ(h_.call("pty_resize", {{"id", 99}, {"cols", 1}, {"rows", 1}}).error(), "no session");
  EXPECT_EQ(h_.call("pty_resize", {{"id", t.id}, {"cols", 70000}, {"rows", 1}}).error().find("invalid args `cols`"),
            0u);
}

TEST_F(TerminalTest, ASizeOfNoColumnsOrNoRowsIsRefused) {
  auto t = open_ready();
  struct Case {
    int cols, rows;
  };
  // Both the opening and the resizing of a terminal must refuse each of these sizes with the same
  // message.
  for (const Case c : {Case{0, 24}, Case{80, 0}, Case{0, 0}}) {
    const std::string expected = "invalid terminal size: " + std::to_string(c.cols) + " columns and " +
                                 std::to_string(c.rows) + " rows (at least 1 each)";
    SCOPED_TRACE(expected);
    auto opened = h_.open({{"cols", c.cols}, {"rows", c.rows}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), expected);
    auto resized = h_.call("pty_resize", {{"id", t.id}, {"cols", c.cols}, {"rows", c.rows}});
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), expected);
  }
  // Nothing was left running, and the terminal that is open kept its size.
  std::shared_lock lock(h_.state().sessions_mutex);
  EXPECT_EQ(h_.state().sessions.size(), 1u);
  // Released before the next command, so the session table isn't held while the terminal works.
  lock.unlock();
  ASSERT_TRUE(h_.type(t, "stty size\n"));
  // The size from opening, which shows that none of the three refused resizes got through.
  EXPECT_TRUE(h_.wait_for_text(t, "24 80"));
}

TEST_F(TerminalTest, ForegroundChecksSeeARunningCommand) {
  auto t = open_ready();
  for (auto check : {"pty_has_foreground_job", "pty_has_foreground_process"})
    EXPECT_EQ(h_.call(check, {{"id", t.id}}), json(false)) << check;
  ASSERT_TRUE(h_.type(t, "sleep 5\n"));
  // The shell needs a moment to start the command. An error answer doesn't equal true either, so
  // it just keeps the wait going.
  EXPECT_TRUE(h_.wait_until([&] {
    return h_.call("pty_has_foreground_job", {{"id", t.id}}) == Result<json>(json(true));
  }));
  EXPECT_EQ(h_.call("pty_has_foreground_process", {{"id", t.id}}), json(true));
  ASSERT_TRUE(h_.type(t, "\x03"));  // Ctrl-C: the terminal's own line discipline interrupts it
  // The shell takes the foreground back only after the interrupted sleep has ended, so this answer
  // has to be waited for as well.
  EXPECT_TRUE(h_.wait_until([&] {
    return h_.call("pty_has_foreground_process", {{"id", t.id}}) == Result<json>(json(false));
  }));
  LogCapture logs;
  EXPECT_EQ(h_.call("pty_has_foreground_job", {{"id", 99}}).error(), "no session");
  EXPECT_EQ(logs.containing("pty_has_foreground_job: unknown session id=99").size(), 1u);
}

TEST_F(TerminalTest, ShellNameAndShellListComeFromDetection) {
  // The fixture sets SHELL to /bin/sh, and the name is the last part of that path.
  EXPECT_EQ(h_.call("pty_shell_name"), json("sh"));
  auto shells = h_.call("pty_list_shells");
  ASSERT_TRUE(shells);
  ASSERT_TRUE(shells->is_array());
  bool has_sh = false;
  // The two conditions must hold for the same entry; an sh marked as integrated would not count.
  for (const auto& s : *shells) has_sh = has_sh || (s["name"] == "sh" && s["integrated"] == false);
  EXPECT_TRUE(has_sh) << *shells;
}

}  // namespace
}  // namespace torvanel::testing
