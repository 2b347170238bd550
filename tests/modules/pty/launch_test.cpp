// Shell detection, the default shell, shell overrides, and the launch command.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/atomic_file.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "modules/net/log_capture.hpp"
#include "modules/pty/commands.hpp"
#include "modules/pty/integration.hpp"
#include "modules/pty/launch.hpp"
#include "modules/pty/shells.hpp"
#include "modules/pty/wsl.hpp"
#include "modules/workspace/env.hpp"
#include "support/fake_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::pty {
namespace {

namespace fs = std::filesystem;
using testing::FakeProgram;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// Checks how a launch request becomes a program, arguments, environment and working folder, using
// fake programs in temporary folders and environment variables set for one scope. The startup
// launch folder is state shared by the whole process, so the fixture clears it around each of its
// tests. The WSL fixture adds a shell script named wsl.exe that logs its arguments and answers
// from FAKE_ variables, which lets the argument lists be compared without a real distribution.
// account_shell gives the expected login shell from the password database, or an empty string when
// there is no entry.
std::string account_shell() {
  passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_shell ? pw->pw_shell : "";
}

// Puts the program in front of its arguments, so a whole command line can be compared as one
// vector.
std::vector<std::string> argv_of(const PtyCommand& c) {
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

// Supplies a temporary home and an empty folder for fake programs. A test that wants those
// programs found by name has to put bin_ on PATH itself.
class LaunchTest : public ::testing::Test {
 protected:
  // Cleared on both sides: a folder recorded by an earlier test would replace the home as the
  // expected working folder, and one recorded here would leak into later tests.
  LaunchTest() { record_startup_launch_folder(std::nullopt); }
  ~LaunchTest() override { record_startup_launch_folder(std::nullopt); }
  fs::path integration_dir() const { return home_.home() / ".cache/torvanel/shell-integration"; }

  TempHome home_;
  TempDir bin_;
};

// Three PATH folders overlap on purpose. The first holds unusable entries for fish and zsh, bin_
// holds the good ones, and the last holds a second bash that must lose and the sole pwsh.
TEST_F(LaunchTest, DetectsTheShellsOnPathInAFixedOrderFirstInPathWins) {
  TempDir first, second;
  // These objects are temporaries that are gone after the statement; the test relies on the
  // program file staying in the folder.
  for (auto name : {"sh", "fish", "bash", "zsh"}) FakeProgram(bin_, name);
  FakeProgram(second, "bash");
  FakeProgram(second, "pwsh");
  // Neither a folder nor a file without execute permission is a shell.
  fs::create_directory(first.path() / "fish");
  first.write("zsh", "#!/bin/sh\n");
  ScopedEnv path("PATH", first.path().string() + ":" + bin_.path().string() + ":" + second.path().string());

  // The order differs from the order of creation above (sh, fish, bash, zsh), so it has to come
  // from the detection. The last field is false for sh, which gets no integration.
  const std::vector<ShellInfo> expected{
      {"Bash", (bin_.path() / "bash").string(), true}, {"Zsh", (bin_.path() / "zsh").string(), true},
      {"Fish", (bin_.path() / "fish").string(), true}, {"PowerShell", (second.path() / "pwsh").string(), true},
      {"sh", (bin_.path() / "sh").string(), false},
  };
  EXPECT_EQ(detect_shells(), expected);
  EXPECT_EQ(dump_json(to_json(expected[0])),
            R"({"name":"Bash","path":")" + expected[0].path + R"(","integrated":true})");

  // PATH now names a folder that doesn't exist, which must give an empty list and not an error.
  // Being declared later, this object is destroyed first, so PATH is restored in the right order.
  ScopedEnv nothing("PATH", second.path().string() + "/none");
  EXPECT_TRUE(detect_shells().empty());
}

TEST_F(LaunchTest, DefaultShellIsShellThenTheAccountsLoginShellAndItsNameIsTheLowerCasedStem) {
  FakeProgram zsh(bin_, "zsh");
  FakeProgram odd(bin_, "PWSH.exe");
  host::Invocation inv;
  struct Case {
    std::optional<std::string> shell_env;
    std::string path;
    std::string name;
  };
  const std::string account = account_shell();
  // Unset, missing and folder values of SHELL all fall back to the account's shell. For the name,
  // PWSH.exe loses its extension to give PWSH and is then lower-cased to pwsh.
  const Case cases[] = {
      {zsh.path().string(), zsh.path().string(), "zsh"},
      {odd.path().string(), odd.path().string(), "pwsh"},
      {std::nullopt, account, fs::path(account).stem().string()},
      {(bin_.path() / "missing").string(), account, fs::path(account).stem().string()},
      {bin_.path().string(), account, fs::path(account).stem().string()},  // a folder
  };
  for (const auto& c : cases) {
    ScopedEnv shell("SHELL", c.shell_env);
    EXPECT_EQ(default_shell_path(), fs::path(c.path)) << c.shell_env.value_or("(unset)");
    EXPECT_EQ(pty_shell_name(inv), json(c.name));
  }
}

TEST_F(LaunchTest, AnOverrideMustBeOneOfTheDetectedShells) {
  FakeProgram bash(bin_, "bash");
  TempDir elsewhere;
  // Has the same file name as the detected bash but lies outside PATH, so a match by name alone
  // would wrongly accept it.
  FakeProgram stranger(elsewhere, "bash");
  fs::create_symlink(bash.path(), elsewhere.path() / "link-to-bash");
  ScopedEnv path("PATH", bin_.path().string());
  LogCapture logs;

  EXPECT_EQ(resolve_shell_override(bash.path().string()), bash.path().string());
  // Accepted as written when it canonicalises to a detected shell.
  const std::string link = (elsewhere.path() / "link-to-bash").string();
  // Spaces and the tab around the path are trimmed, and the answer is the link itself, not the
  // bash it points to.
  EXPECT_EQ(resolve_shell_override("  " + link + "\t"), link);
  EXPECT_EQ(resolve_shell_override(std::nullopt), std::nullopt);
  // A blank override counts as no override, which is why the check below expects no log line for
  // it.
  EXPECT_EQ(resolve_shell_override("   "), std::nullopt);
  EXPECT_TRUE(logs.containing("ignoring non-enumerated").empty());

  EXPECT_EQ(resolve_shell_override(stranger.path().string()), std::nullopt);
  EXPECT_EQ(resolve_shell_override("/no/such/shell"), std::nullopt);
  // The full path in the message tells the stranger apart from the accepted bash of the same name.
  EXPECT_EQ(logs.containing("ignoring non-enumerated shell override '" + stranger.path().string() + "'").size(), 1u);
  EXPECT_EQ(logs.containing("ignoring non-enumerated shell override '/no/such/shell'").size(), 1u);
}

TEST_F(LaunchTest, EachShellGetsItsIntegrationArgumentsAndEnvironment) {
  FakeProgram bash(bin_, "bash");
  FakeProgram fish(bin_, "fish");
  FakeProgram pwsh(bin_, "pwsh");
  FakeProgram sh(bin_, "sh");
  const fs::path dir = integration_dir();
  struct Case {
    fs::path shell;
    std::vector<std::string> args;
  };
  // Bash and PowerShell are handed their script as an argument. Fish loads its script from conf.d,
  // so its -C command just calls the prompt function, and the functions -q test skips the call
  // when that function isn't defined. Plain sh starts with no arguments.
  const Case cases[] = {
      {bash.path(), {"--rcfile", (dir / "bash/bashrc").string(), "-i"}},
      {fish.path(), {"-i", "-C", "functions -q __torvanel_install_prompt; and __torvanel_install_prompt"}},
      {pwsh.path(),
       {"-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-File", (dir / "powershell/profile.ps1").string()}},
      {sh.path(), {}},
  };
  for (const auto& c : cases) {
    // The request's fields are the working folder, the WSL distribution, the block mode flag and
    // the shell path, in that order.
    auto command = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, false, c.shell.string()});
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, c.shell.string());
    EXPECT_EQ(command->args, c.args) << c.shell;
    EXPECT_EQ(command->env.get("TERM"), "xterm-256color");
    EXPECT_EQ(command->env.get("COLORTERM"), "truecolor");
    EXPECT_EQ(command->env.get("TORVANEL_TERMINAL"), "1");
    EXPECT_EQ(command->env.get("KAVRI_TERMINAL"), "1");
    // The variable belongs to fish alone; for the other shells it must be absent, not empty.
    EXPECT_EQ(command->env.get("fish_features"),
              c.shell == fish.path() ? std::optional<std::string>("no-mark-prompt") : std::nullopt);
    // No folder was requested and the fixture cleared the launch folder, so the home is what
    // remains.
    EXPECT_EQ(command->cwd, home_.home());
  }
  // Fish's arguments don't mention this file, so its installation has to be checked on disk.
  EXPECT_TRUE(fs::is_regular_file(home_.config_home() / "fish/conf.d/torvanel.fish"));
  auto profile = read_file_limited(dir / "powershell/profile.ps1", 1 << 20);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->starts_with("# torvanel-shell-integration (powershell)\r\n"));
  // Holds when the first line feed comes right after a carriage return: with CR at position 10,
  // the LF is at 11 and both sides are 11. A bare LF earlier in the text would make the left side
  // smaller.
  EXPECT_EQ(profile->find("\n"), profile->find("\r\n") + 1);
}

// ZDOTDIR is taken over by the integration folder, so the user's own folder has to travel in a
// second variable. It is found by running the zsh that is about to be launched, played here by a
// fake that prints probe_output.
TEST_F(LaunchTest, ZshGetsOurFolderAsZdotdirAndTheUsersFolderWhenItDiffers) {
  const fs::path ours = integration_dir() / "zsh";
  struct Case {
    std::string probe_output;
    std::optional<std::string> user;
  };
  // The first answer is trimmed before use. In the second, the user's folder would be the
  // integration folder itself, and in the third the probe says nothing; both leave the variable
  // unset.
  const Case cases[] = {
      {"\n  /home/me/.config/zsh  \n", "/home/me/.config/zsh"},
      {ours.string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the recorded runs apart, so the check on runs below sees
    // this case alone.
    TempDir bin;
    FakeProgram zsh(bin, "zsh", c.probe_output);
    auto command = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, false, zsh.path().string()});
    ASSERT_TRUE(command);
    EXPECT_EQ(command->args, std::vector<std::string>{"-l"});
    EXPECT_EQ(command->env.get("ZDOTDIR"), ours.string());
    EXPECT_EQ(command->env.get("TORVANEL_USER_ZDOTDIR"), c.user) << c.probe_output;
    // Compares the whole list, so a second start of zsh would fail as well as a changed probe
    // command.
    EXPECT_EQ(zsh.runs(), std::vector<std::string>{"-c printf %s \"${ZDOTDIR:-$HOME}\""});
  }
  for (auto file : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) EXPECT_TRUE(fs::is_regular_file(ours / file)) << file;
}

TEST_F(LaunchTest, AFailedInstallOnlyDropsTheIntegration) {
  FakeProgram bash(bin_, "bash");
  FakeProgram zsh(bin_, "zsh");
  // The home's .cache has to go first, since a regular file can't take the place of a folder. With
  // the file there, creating the folders below it fails for every script stored under .cache.
  fs::remove_all(home_.home() / ".cache");
  ASSERT_TRUE(write_file_atomic(home_.home() / ".cache", "a file where a folder should be"));
  LogCapture logs;
  auto b = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, false, bash.path().string()});
  auto z = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, false, zsh.path().string()});
  ASSERT_TRUE(b && z);
  // Bash loses its --rcfile pair and keeps -i. Zsh has -l with or without integration, so for zsh
  // it is the log line below that shows the difference.
  EXPECT_EQ(b->args, std::vector<std::string>{"-i"});
  EXPECT_EQ(z->args, std::vector<std::string>{"-l"});
  EXPECT_EQ(logs.containing("bash shell integration disabled: create ").size(), 1u);
  EXPECT_EQ(logs.containing("zsh shell integration disabled: create ").size(), 1u);
}

TEST_F(LaunchTest, BlockModeIsSetOnlyWhenAskedForAndNeverInherited) {
  FakeProgram sh(bin_, "sh");
  // Simulates a start from inside a terminal that already has block mode on. The second command
  // must therefore drop the variable; merely not adding it would let the 1 through.
  ScopedEnv inherited("TORVANEL_BLOCKS", "1");
  auto on = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, true, sh.path().string()});
  auto off = build_shell_command(LaunchRequest{std::nullopt, std::nullopt, false, sh.path().string()});
  ASSERT_TRUE(on && off);
  EXPECT_EQ(on->env.get("TORVANEL_BLOCKS"), "1");
  EXPECT_EQ(on->env.get("KAVRI_BLOCKS"), "1");
  EXPECT_EQ(off->env.get("TORVANEL_BLOCKS"), std::nullopt);
  EXPECT_EQ(off->env.get("KAVRI_BLOCKS"), std::nullopt);
}

// One UTF-8 value among LC_ALL, LC_CTYPE and LANG is enough to leave the environment alone.
// Otherwise LANG is set to en_US.UTF-8, replacing a value such as C.
TEST_F(LaunchTest, LocaleRuleAddsOnlyLangAndOnlyWithoutAUtf8Locale) {
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang;
    std::optional<std::string> child_lang;
  };
  // The spellings utf8, UTF8 and UTF-8 all count. With LC_CTYPE at fr_FR.UTF-8 a LANG of C stays
  // C, and a LANG of C.UTF8 is kept even beside LC_ALL=C. Empty strings count as no locale.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "de_DE.utf8", "de_DE.utf8"},
      {"C", std::nullopt, "C", "en_US.UTF-8"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8"},
      {std::nullopt, "fr_FR.UTF-8", "C", "C"},
      {"C", std::nullopt, "C.UTF8", "C.UTF8"},
      {"", "", "", "en_US.UTF-8"},
  };
  for (const auto& c : cases) {
    ScopedEnv all("LC_ALL", c.lc_all), ctype("LC_CTYPE", c.lc_ctype), lang("LANG", c.lang);
    // Created after the three variables are set, because the checks below expect to find their
    // values in it.
    Environment env;
    ensure_utf8_locale(env);
    EXPECT_EQ(env.get("LANG"), c.child_lang) << c.lang.value_or("-");
    // Compared with the input as given, so an unset variable must stay unset and an empty one must
    // stay empty.
    EXPECT_EQ(env.get("LC_ALL"), c.lc_all);
    EXPECT_EQ(env.get("LC_CTYPE"), c.lc_ctype);
  }
}

TEST_F(LaunchTest, WorkingFolderIsTheRequestThenTheLaunchFolderThenHome) {
  TempDir work, launch;
  FakeProgram sh(bin_, "sh");
  auto cwd_of = [&](std::optional<std::string> cwd) {
    return build_shell_command(LaunchRequest{std::move(cwd), std::nullopt, false, sh.path().string()})->cwd;
  };
  EXPECT_EQ(cwd_of(work.path().string()), work.path());
  // A requested folder that doesn't exist is passed over without failing the launch. The same
  // request gives the launch folder further down, once one has been recorded.
  EXPECT_EQ(cwd_of((work.path() / "missing").string()), home_.home());
  record_startup_launch_folder(launch.path().string());
  EXPECT_EQ(startup_launch_folder(), launch.path().string());
  EXPECT_EQ(cwd_of((work.path() / "missing").string()), launch.path());
  EXPECT_EQ(cwd_of(std::nullopt), launch.path());

  // The recorded folder would win over the home, so it has to be cleared before the case with no
  // usable home can be reached.
  record_startup_launch_folder(std::nullopt);
  LogCapture logs;
  ScopedEnv no_home("HOME", (work.path() / "gone").string());
  // Without a folder to use, the command carries none and the child starts in the folder of the
  // current process.
  EXPECT_EQ(cwd_of(std::nullopt), std::nullopt);
  EXPECT_EQ(logs.containing("pty cwd: no usable directory, inheriting from process").size(), 1u);
}

TEST_F(LaunchTest, TheLaunchFolderIsRecordedOnlyWhenItIsAUsableFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "Tool.app/Contents/MacOS");
  // /proc/self/exe links to the running test program; resolving it gives the real folder of that
  // binary, one of the places that is refused.
  const std::string exe_dir = fs::canonical("/proc/self/exe").parent_path().string();
  for (const std::string& refused : {std::string("/"), (dir.path() / "missing").string(),
                                     (dir.path() / "Tool.app/Contents/MacOS").string(), exe_dir}) {
    record_startup_launch_folder(refused);
    EXPECT_EQ(startup_launch_folder(), std::nullopt) << refused;
  }
  // The same folder that contains Tool.app is accepted: being inside the bundle is what rules a
  // path out, not having one below it.
  record_startup_launch_folder(dir.path().string());
  EXPECT_EQ(startup_launch_folder(), dir.path().string());
}

// ---- WSL: a stand-in launcher shows the argument lists -----------------------------------------

class WslLaunchTest : public LaunchTest {
 protected:
  WslLaunchTest() {
    std::ofstream script(bin_.path() / "wsl.exe");
    // Logs each run's arguments (each ended by NUL, runs separated by "--"), answers the home
    // query with $FAKE_HOME and anything else with $FAKE_LOGIN_SHELL.
    script << "#!/bin/sh\n"
           << "log=" << (bin_.path() / "runs").string() << "\n"
           << "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$log\"; done; printf '%s\\0' -- >> \"$log\"\n"
           << "if [ -n \"$FAKE_FAIL\" ]; then printf '  %s \\n' \"$FAKE_FAIL\" >&2; exit 1; fi\n"
           << "case \"$*\" in *'printf %s \"$HOME\"'*) printf %s \"$FAKE_HOME\" ;; *) printf '%s\\n' "
              "\"$FAKE_LOGIN_SHELL\" ;; esac\n";
    // Closing writes out the buffered text; the script has to be complete on disk before a test
    // runs it.
    script.close();
    fs::permissions(bin_.path() / "wsl.exe", fs::perms::owner_all);
  }
  // Reads the log back up to the first separator. The entries -d, Debian, --exec, -- give the
  // first three: --exec isn't a separator because the whole entry is compared. NUL as the end mark
  // keeps arguments with spaces or line breaks in one piece. A missing log gives an empty list.
  std::vector<std::string> first_run() const {
    std::ifstream in(bin_.path() / "runs");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0') && arg != "--";) args.push_back(arg);
    return args;
  }
  testing::ScopedPathPrefix path_{bin_.path()};
  // The slash at the end is deliberate: the home is passed on as printed, and joining a path to it
  // must not double the slash.
  ScopedEnv home_env_{"FAKE_HOME", "/home/user/"};
};

TEST_F(WslLaunchTest, TheLoginShellDecidesTheArgumentsAfterExec) {
  struct Case {
    std::string login_shell;
    std::vector<std::string> shell_args;
  };
  // Integration files cannot be written into a distribution here, so every integrated shell
  // takes the arguments of a failed install.
  const Case cases[] = {
      {"/usr/bin/zsh", {"/usr/bin/zsh", "-l"}},
      {"/bin/bash", {"/bin/bash", "-i"}},
      {"/usr/bin/fish", {"/usr/bin/fish", "-i"}},
      {"/bin/ksh", {"/bin/ksh"}},
      {"", {"/bin/sh"}},
  };
  // Takes away a value inherited from the terminal that runs the tests, since the check below
  // expects the variable to be absent although the request asks for blocks.
  ScopedEnv no_blocks("TORVANEL_BLOCKS", std::nullopt);
  for (const auto& c : cases) {
    ScopedEnv login("FAKE_LOGIN_SHELL", c.login_shell);
    LogCapture logs;
    // With a distribution named, the shell in the request has no effect; the program to run comes
    // from the login shell the launcher reports.
    auto command = build_shell_command(LaunchRequest{std::nullopt, "Ubuntu-22.04", true, "/ignored"});
    ASSERT_TRUE(command) << command.error();
    // Six entries come before the shell, so expected[6] further down is the shell path itself.
    std::vector<std::string> expected{"wsl.exe", "-d", "Ubuntu-22.04", "--cd", "~", "--exec"};
    expected.insert(expected.end(), c.shell_args.begin(), c.shell_args.end());
    EXPECT_EQ(argv_of(*command), expected);
    EXPECT_EQ(command->cwd, std::nullopt);
    EXPECT_EQ(command->env.get("TORVANEL_TERMINAL"), "1");
    EXPECT_EQ(command->env.get("TORVANEL_BLOCKS"), std::nullopt);
    const auto kind = wsl_shell_kind(c.login_shell);
    if (kind != ShellKind::None) {
      EXPECT_EQ(
          logs.containing("shell integration disabled for Ubuntu-22.04: WSL workspaces are not available on Linux")
              .size(),
          1u);
    } else {
      // Uses the shell that is really started and not the reported one: for an empty answer the
      // message names /bin/sh.
      EXPECT_EQ(logs.containing("unsupported WSL shell '" + expected[6] + "', spawning without integration").size(),
                1u);
    }
  }
  // The log grows over all the cases, so its first run is the login shell probe of the first case.
  EXPECT_EQ(first_run(),
            (std::vector<std::string>{"-d", "Ubuntu-22.04", "--exec", "sh", "-c", std::string(kLoginShellProbe)}));
}

TEST_F(WslLaunchTest, CwdFailuresAndTheHome) {
  ScopedEnv login("FAKE_LOGIN_SHELL", "/bin/ksh");
  auto command = build_shell_command(LaunchRequest{"/home/user/proj", "Debian", false, std::nullopt});
  ASSERT_TRUE(command);
  // The arguments begin with -d, Debian and --cd, which puts the folder at index 3. It takes the
  // place of the ~ used when no folder is requested.
  EXPECT_EQ(command->args[3], "/home/user/proj");

  EXPECT_EQ(build_shell_command(LaunchRequest{std::nullopt, "a..b", false, std::nullopt}).error(),
            "unsafe WSL distro name: a..b");
  EXPECT_EQ(resolve_wsl_home("Debian"), "/home/user/");
  {
    // An answer of nothing but white space is an error; an empty home would turn the integration
    // folder into a path at the root.
    ScopedEnv empty("FAKE_HOME", "  \r\n ");
    EXPECT_EQ(resolve_wsl_home("Debian").error(), "could not resolve WSL home for Debian");
  }
  {
    // The launcher prints the message with blanks and a line feed around it, so the exact
    // comparison also covers the trimming.
    ScopedEnv failing("FAKE_FAIL", "boom");
    EXPECT_EQ(build_shell_command(LaunchRequest{std::nullopt, "Debian", false, std::nullopt}).error(), "boom");
  }
  EXPECT_EQ(wsl_integration_folder("/home/user/", "zsh"), "/home/user/.cache/torvanel/shell-integration/zsh");
  EXPECT_EQ(wsl_integration_folder("/home/user", "bash"), "/home/user/.cache/torvanel/shell-integration/bash");
}

TEST(WslServices, WithoutALauncherEveryCallAnswersThatWslIsUnavailable) {
  set_wsl_launcher("torvanel-no-such-wsl-launcher");
  EXPECT_EQ(run_in_wsl("Ubuntu", "sh", {}).error(), workspace::kWslUnavailable);
  // The distribution name is checked before the launcher is started, so a bad name is reported as
  // such even with no launcher to run.
  EXPECT_EQ(run_in_wsl(".hidden", "sh", {}).error(), "unsafe WSL distro name: .hidden");
  host::AppContext ctx;
  host::Invocation inv("wsl_home", json{{"distro", "Ubuntu"}}, &ctx, nullptr);
  EXPECT_EQ(wsl_home(inv).error(), workspace::kWslUnavailable);
  set_wsl_launcher("wsl.exe");
}

TEST(WslServices, FirstNonEmptyLineAndOutputDecoding) {
  EXPECT_EQ(first_nonempty_line("\r\n  \r\n /bin/bash \r\n\r\n", "x"), "/bin/bash");
  // When every line is blank the second argument is returned as the fallback.
  EXPECT_EQ(first_nonempty_line(" \n\t\n", "/bin/sh"), "/bin/sh");
  EXPECT_EQ(first_nonempty_line("last", ""), "last");
  struct Case {
    std::string bytes, text;
  };
  // Text without NUL bytes is kept as it is, while NUL after each letter marks two-byte text with
  // the low byte first. After a byte order mark, the mark is dropped and so is a single byte left
  // at the end. Half of a surrogate pair becomes the replacement character, and decoding goes on
  // with the A behind it.
  const Case cases[] = {
      {"AB", "AB"},
      {std::string("A\0B\0", 4), "AB"},
      {"\xFF\xFE"
       "A" +
           std::string(1, '\0') + "B",
       "A"},
      {"ABCD", "ABCD"},
      {std::string("\x00\xD8"
                   "A\0",
                   4),
       "\uFFFDA"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_process_output(c.bytes), c.text);
}

// Runs the very text that is sent into a distribution, here through the local sh, where the right
// answer is known from the password database.
TEST(LoginShellProbe, PrintsTheAccountsLoginShell) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", std::string(kLoginShellProbe)};
  auto run = run_process(spec);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, account_shell());
}

}  // namespace
}  // namespace torvanel::pty
