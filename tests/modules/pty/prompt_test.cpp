// The integration scripts in real bash, zsh and fish: the prompt and command marks they send,
// in order, in normal and in block mode; a re-sourced script adds no second hook; and a
// second launch leaves the installed files alone.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "core/process.hpp"
#include "modules/pty/integration.hpp"
#include "support/temp_home.hpp"
#include "terminal_harness.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

struct Mark {
  std::string payload;
  std::size_t at;   // offset of its ESC
  std::size_t end;  // offset after its terminator
};

// The OSC 133 and OSC 7 reports in the output, in order.
std::vector<Mark> marks_of(const std::string& out) {
  std::vector<Mark> marks;
  for (std::size_t at = out.find("\x1b]"); at != std::string::npos; at = out.find("\x1b]", at + 1)) {
    const auto st = out.find("\x1b\\", at);
    const auto bel = out.find('\x07', at);
    if (st == std::string::npos || (bel != std::string::npos && bel < st)) continue;  // BEL: not ours
    std::string payload = out.substr(at + 2, st - at - 2);
    if (payload.starts_with("133;") || payload.starts_with("7;")) marks.push_back({payload, at, st + 2});
  }
  return marks;
}

std::size_t count_b(const std::string& out) {
  std::size_t n = 0;
  for (const auto& m : marks_of(out)) n += m.payload == "133;B";
  return n;
}

std::string host_name() {
  utsname u{};
  ::uname(&u);
  return u.nodename;
}

struct ShellCase {
  std::string name;
  bool blocks;
};

class PromptTest : public ::testing::TestWithParam<ShellCase> {
 protected:
  PromptTest() : lang_("LANG", "C.UTF-8"), lc_all_("LC_ALL", std::nullopt) {}
  fs::path shell() const { return *find_program(GetParam().name); }
  std::string resource_command() const {
    if (GetParam().name == "bash") return "source ~/.cache/torvanel/shell-integration/bash/bashrc";
    if (GetParam().name == "zsh") return "source $ZDOTDIR/.zshrc";
    return "source ~/.config/fish/conf.d/torvanel.fish";
  }
  std::vector<fs::path> installed_files() const {
    const fs::path dir = home_.home() / ".cache/torvanel/shell-integration";
    if (GetParam().name == "bash") return {dir / "bash/bashrc"};
    if (GetParam().name == "zsh")
      return {dir / "zsh/.zshenv", dir / "zsh/.zprofile", dir / "zsh/.zshrc", dir / "zsh/.zlogin"};
    return {home_.config_home() / "fish/conf.d/torvanel.fish"};
  }

  TempHome home_;
  ScopedEnv lang_, lc_all_;
  TerminalHarness h_;
};

TEST_P(PromptTest, ReportsPromptsCommandsAndFolders) {
  const auto& param = GetParam();
  fs::create_directories(home_.home() / "dir with space" / "é");
  auto t = h_.open({{"shell", shell().string()}, {"blocks", param.blocks}});
  ASSERT_TRUE(t) << t.error();
  auto step = [&](const std::string& typed, std::size_t prompts) {
    if (!typed.empty()) {
      ASSERT_TRUE(h_.type(*t, typed + "\r"));
    }
    ASSERT_TRUE(h_.wait_output(*t, [&](const std::string& out) { return count_b(out) >= prompts; }))
        << "waiting for prompt " << prompts << " after '" << typed << "':\n"
        << ::testing::PrintToString(h_.output(*t));
  };
  step("", 1);
  step("cd \"dir with space/é\"; false", 2);
  step(resource_command(), 3);
  step("true", 4);
  ASSERT_TRUE(h_.type(*t, "exit\r"));
  EXPECT_EQ(h_.wait_exit(*t), 0);

  const std::string out = h_.output(*t);
  const auto marks = marks_of(out);
  // Segments end at each prompt-end mark.
  std::vector<std::vector<Mark>> segments(1);
  for (const auto& m : marks) {
    if (m.payload == "133;B") segments.emplace_back();
    else segments.back().push_back(m);
  }
  ASSERT_GE(segments.size(), 5u) << ::testing::PrintToString(out);
  auto payloads = [](const std::vector<Mark>& seg) {
    std::vector<std::string> p;
    for (const auto& m : seg) p.push_back(m.payload);
    return p;
  };
  const std::string home7 = "7;file://" + host_name() + home_.home().string();
  const std::string dir7 = home7 + "/dir%20with%20space/%C3%A9";
  auto command_mark = [&](const std::string& typed) { return "133;C;" + typed; };

  // Before the first prompt: the status 0, the folder, the prompt start (bash and zsh report
  // them once more when their script runs its prompt hook itself).
  auto first = payloads(segments[0]);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(first.end() - 3, first.end()),
            (std::vector<std::string>{"133;D;0", home7, "133;A"}));
  EXPECT_EQ(payloads(segments[1]),
            (std::vector<std::string>{command_mark("cd \"dir with space/é\"; false"), "133;D;1", dir7, "133;A"}));
  // After the re-sourced script, still one report of each per prompt.
  EXPECT_EQ(payloads(segments[3]), (std::vector<std::string>{command_mark("true"), "133;D;0", dir7, "133;A"}));
  EXPECT_EQ(payloads(segments[4]), (std::vector<std::string>{command_mark("exit")}));

  // Rows between the prompt start and the prompt end: the user's prompt, or in block mode
  // one blank row at the first prompt and two after a command.
  std::size_t b_index = 0;
  for (std::size_t i = 0; i + 1 < marks.size() && b_index < 4; ++i) {
    if (marks[i + 1].payload != "133;B" || marks[i].payload != "133;A") continue;
    const std::string between = out.substr(marks[i].end, marks[i + 1].at - marks[i].end);
    const auto rows = std::count(between.begin(), between.end(), '\n');
    if (param.blocks) {
      EXPECT_EQ(rows, b_index == 0 ? 1 : 2) << "prompt " << b_index << ": " << ::testing::PrintToString(between);
    }
    ++b_index;
  }
  EXPECT_EQ(b_index, 4u);
}

TEST_P(PromptTest, ASecondLaunchWritesNothing) {
  auto first = h_.open({{"shell", shell().string()}});
  ASSERT_TRUE(first);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : installed_files()) {
    ASSERT_TRUE(fs::is_regular_file(f)) << f;
    fs::last_write_time(f, old_time);
  }
  auto second = h_.open({{"shell", shell().string()}});
  ASSERT_TRUE(second);
  for (const auto& f : installed_files()) EXPECT_EQ(fs::last_write_time(f), old_time) << f;
}

class TypeAheadTest : public ::testing::TestWithParam<std::string> {
 protected:
  TypeAheadTest() : lang_("LANG", "C.UTF-8"), lc_all_("LC_ALL", std::nullopt) {}
  TempHome home_;
  ScopedEnv lang_, lc_all_;
  TerminalHarness h_;
};

// What the user types while the shell is still starting is kept for it, as a terminal's input
// queue keeps it for any program: the line runs once the shell reads its first command. The
// user's start-up file takes a while here, so the keys surely arrive before the shell reads.
TEST_P(TypeAheadTest, KeysTypedRightAfterTheOpenRunOnceTheShellIsReady) {
  const std::string& shell = GetParam();
  const std::string slow_start = "sleep 1\n";
  std::optional<ScopedEnv> env;
  if (shell == "bash") {
    std::ofstream(home_.home() / ".bashrc") << slow_start;
  } else if (shell == "zsh") {
    std::ofstream(home_.home() / ".zshrc") << slow_start;
  } else if (shell == "fish") {
    fs::create_directories(home_.config_home() / "fish");
    std::ofstream(home_.config_home() / "fish/config.fish") << slow_start;
  } else {
    std::ofstream(home_.home() / ".shrc") << slow_start;
    env.emplace("ENV", (home_.home() / ".shrc").string());  // what an interactive sh reads first
  }
  const auto opened = std::chrono::steady_clock::now();
  auto t = h_.open({{"shell", find_program(shell)->string()}});
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(h_.type(*t, "echo typed''-early\r"));
  ASSERT_LT(std::chrono::steady_clock::now() - opened, 1s) << "typed too late to be type-ahead";
  EXPECT_TRUE(h_.wait_for_text(*t, "typed-early")) << ::testing::PrintToString(h_.output(*t));
}

INSTANTIATE_TEST_SUITE_P(Shells, TypeAheadTest, ::testing::Values("bash", "zsh", "fish", "sh"),
                         [](const auto& info) { return info.param; });

TEST(CommandText, LongCommandLinesAreReportedWithTheirFirst256Characters) {
  TempHome home;
  ScopedEnv lang("LANG", "C.UTF-8"), lc_all("LC_ALL", std::nullopt);
  TerminalHarness h;
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    auto t = h.open({{"shell", find_program(shell)->string()}});
    ASSERT_TRUE(t);
    ASSERT_TRUE(h.wait_output(*t, [](const std::string& out) { return count_b(out) >= 1; }));
    const std::string command = "echo " + std::string(150, 'x') + "é" + std::string(150, 'y');
    ASSERT_TRUE(h.type(*t, command + "\r"));
    ASSERT_TRUE(h.wait_output(*t, [](const std::string& out) { return count_b(out) >= 2; }));
    std::vector<std::string> commands;
    for (const auto& m : marks_of(h.output(*t)))
      if (m.payload.starts_with("133;C;")) commands.push_back(m.payload.substr(6));
    // 256 characters: "echo " (5), 150 x, "é", 100 y.
    EXPECT_EQ(commands, std::vector<std::string>{"echo " + std::string(150, 'x') + "é" + std::string(100, 'y')})
        << shell;
  }
}

// bash hands its hooks no command line: the script reads it back from the history, also for a
// line that the user's HISTCONTROL keeps out of it, and the history still follows those rules.
TEST(CommandText, BashReportsLinesItsHistoryControlLeavesOut) {
  TempHome home;
  ScopedEnv lang("LANG", "C.UTF-8"), lc_all("LC_ALL", std::nullopt);
  std::ofstream(home.home() / ".bashrc") << "HISTCONTROL=ignoreboth\nHISTFILE=\n";
  TerminalHarness h;
  for (const bool blocks : {false, true}) {
    auto t = h.open({{"shell", find_program("bash")->string()}, {"blocks", blocks}});
    ASSERT_TRUE(t) << t.error();
    std::size_t prompts = 1;
    auto run = [&](const std::string& typed) {
      ASSERT_TRUE(h.wait_output(*t, [&](const std::string& out) { return count_b(out) >= prompts; }));
      ASSERT_TRUE(h.type(*t, typed + "\r"));
      ++prompts;
    };
    run(" echo secret-$((6*7))");
    run("echo twice");
    run("echo twice");
    run("");
    run("echo \"hc=$HISTCONTROL\"; history | grep -c -e secret -e twice");
    ASSERT_TRUE(h.wait_output(*t, [&](const std::string& out) { return count_b(out) >= prompts; }));
    std::vector<std::string> commands;
    for (const auto& m : marks_of(h.output(*t)))
      if (m.payload.starts_with("133;C")) commands.push_back(m.payload);
    EXPECT_EQ(commands,
              (std::vector<std::string>{"133;C; echo secret-$((6*7))", "133;C;echo twice", "133;C;echo twice",
                                        "133;C;echo \"hc=$HISTCONTROL\"; history | grep -c -e secret -e twice"}))
        << (blocks ? "blocks" : "normal");
    // The command sees the user's value; the history holds one "echo twice" and no secret
    // (the grep line itself matches both words once).
    EXPECT_TRUE(h.wait_for_text(*t, "hc=ignoreboth")) << ::testing::PrintToString(h.output(*t));
    EXPECT_TRUE(h.wait_output(*t, [](const std::string& out) { return out.find("\r\n2\r\n") != std::string::npos; }))
        << ::testing::PrintToString(h.output(*t));
  }
}

// The same for lines HISTIGNORE keeps out, and the history follows the user's HISTIGNORE ("&"
// for a repeat) and erasedups once the command has run.
TEST(CommandText, BashReportsLinesItsHistoryIgnoreLeavesOutAndErasesDuplicates) {
  TempHome home;
  ScopedEnv lang("LANG", "C.UTF-8"), lc_all("LC_ALL", std::nullopt);
  std::ofstream(home.home() / ".bashrc") << "HISTCONTROL=erasedups\nHISTIGNORE='ls*:&:echo skip-*'\nHISTFILE=\n";
  const std::vector<std::string> lines = {
      "echo keep-a",
      "echo skip-$((6*7))",  // ignored by pattern
      "echo keep-b",
      "echo keep-a",  // erases the first one
      "echo keep-a",  // ignored as a repeat
      "ls -d /",      // ignored by pattern
      "echo \"hi=$HISTIGNORE hc=$HISTCONTROL\"",
      "history 10 | cut -c8- | paste -sd'|'",
  };
  TerminalHarness h;
  for (const bool blocks : {false, true}) {
    auto t = h.open({{"shell", find_program("bash")->string()}, {"blocks", blocks}});
    ASSERT_TRUE(t) << t.error();
    std::size_t prompts = 1;
    for (const auto& line : lines) {
      ASSERT_TRUE(h.wait_output(*t, [&](const std::string& out) { return count_b(out) >= prompts; }));
      ASSERT_TRUE(h.type(*t, line + "\r"));
      ++prompts;
    }
    ASSERT_TRUE(h.wait_output(*t, [&](const std::string& out) { return count_b(out) >= prompts; }));
    std::vector<std::string> commands;
    for (const auto& m : marks_of(h.output(*t)))
      if (m.payload.starts_with("133;C"))
        commands.push_back(m.payload.substr(std::min<std::size_t>(6, m.payload.size())));
    EXPECT_EQ(commands, lines) << (blocks ? "blocks" : "normal");
    // The commands see the user's values, and the history kept what those keep.
    EXPECT_TRUE(h.wait_for_text(*t, "hi=ls*:&:echo skip-* hc=erasedups")) << ::testing::PrintToString(h.output(*t));
    // The listing starts right after its command mark.
    EXPECT_TRUE(h.wait_for_text(*t, "\x1b\\echo keep-b|echo keep-a|" + lines[6] + "|" + lines[7] + "\r\n"))
        << ::testing::PrintToString(h.output(*t));
  }
}

// A command of several lines, or of several commands, is one command: one command mark and one
// end mark after it, in both modes. bash prints PS0 before each command it parses from lines
// entered at once but runs the prompt hook once. Lines pasted at once (as the page submits
// them, inside bracketed paste) are named by their first line: the history holds no more of
// them when the command starts. A compound command is named whole, as the history joins it.
TEST(CommandText, BashReportsACommandOfSeveralLinesOrCommandsOnce) {
  struct Case {
    std::string typed, command, output;
  };
  const std::vector<Case> cases = {
      {"\x1b[200~echo one-$((1+1))\necho two-$((1+2))\x1b[201~\r", "echo one-$((1+1))", "two-3"},
      {"echo one-$((1+1)); echo two-$((1+2))\r", "echo one-$((1+1)); echo two-$((1+2))", "two-3"},
      {"for i in 1 2\rdo echo two-$((i+1))\rdone\r", "for i in 1 2; do echo two-$((i+1)); done", "two-3"},
      {"\x1b[200~if true\nthen echo two-$((1+2))\nfi\necho after-$((2+2))\x1b[201~\r",
       "if true; then echo two-$((1+2)); fi", "after-4"},
  };
  TempHome home;
  ScopedEnv lang("LANG", "C.UTF-8"), lc_all("LC_ALL", std::nullopt);
  TerminalHarness h;
  for (const bool blocks : {false, true}) {
    for (const auto& c : cases) {
      auto t = h.open({{"shell", find_program("bash")->string()}, {"blocks", blocks}});
      ASSERT_TRUE(t) << t.error();
      ASSERT_TRUE(h.wait_output(*t, [](const std::string& out) { return count_b(out) >= 1; }));
      ASSERT_TRUE(h.type(*t, c.typed));
      ASSERT_TRUE(h.wait_output(*t, [](const std::string& out) { return count_b(out) >= 2; }))
          << ::testing::PrintToString(h.output(*t));
      EXPECT_TRUE(h.wait_for_text(*t, c.output));
      std::vector<std::string> after_typing;
      bool typed = false;
      for (const auto& m : marks_of(h.output(*t))) {
        typed = typed || m.payload.starts_with("133;C");
        if (typed && (m.payload.starts_with("133;C") || m.payload.starts_with("133;D")))
          after_typing.push_back(m.payload);
      }
      EXPECT_EQ(after_typing, (std::vector<std::string>{"133;C;" + c.command, "133;D;0"}))
          << (blocks ? "blocks: " : "normal: ") << ::testing::PrintToString(c.typed);
    }
  }
}

TEST(FishScript, IsInertOutsideOurTerminals) {
  TempHome home;
  ASSERT_TRUE(pty::install_fish_integration());
  ProcessSpec spec;
  spec.argv = {"fish", "-c", "functions -q __torvanel_install_prompt; and echo hooked; or echo untouched"};
  spec.env.remove("TORVANEL_TERMINAL").remove("KAVRI_TERMINAL");
  auto run = run_process(spec);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "untouched\n");
  spec.env.set("TORVANEL_TERMINAL", "1");
  EXPECT_EQ(run_process(spec)->out, "hooked\n");
}

INSTANTIATE_TEST_SUITE_P(Shells, PromptTest,
                         ::testing::Values(ShellCase{"bash", false}, ShellCase{"bash", true}, ShellCase{"zsh", false},
                                           ShellCase{"zsh", true}, ShellCase{"fish", false}, ShellCase{"fish", true}),
                         [](const auto& info) {
                           return info.param.name + (info.param.blocks ? "_blocks" : "_normal");
                         });

}  // namespace
}  // namespace torvanel::testing
