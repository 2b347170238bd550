// The history commands over files written by the real bash, zsh and fish, and the PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "modules/history/commands.hpp"
#include "modules/history/history.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// Runs a bash script with the test's HOME and XDG folders; fails the test on trouble.
void run_bash(const std::string& script) {
  ProcessSpec spec;
  // The script is a single argument to bash, so its quoting is read by one shell; nested shells
  // inside it need their own level of quotes.
  spec.argv = {"bash", "-c", script};
  spec.timeout = 30s;
  auto out = run_process(spec);
  // ASSERT leaves just this helper. The failure is recorded, but the calling test goes on with its
  // next line.
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->out << out->err;
}

void make_file(const fs::path& path, fs::perms perms) {
  // The stream is a temporary, so the file is written and closed before the mode is set. Setting
  // the mode afterwards replaces the one the umask gave.
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

class HistoryCommandsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so state_ already exists. The test shares it with the
  // context, which lets it inspect the entries the commands loaded.
  HistoryCommandsTest() {
    ctx_.runtime = &Runtime::shared();
    (void)ctx_.states.manage(state_);
  }
  json call(std::string_view name, json args) {
    auto got = testing::call_command(kHistoryCommands, name, std::move(args), ctx_);
    EXPECT_TRUE(got) << got.error();
    // After a failed call a null value is returned so that the test can go on; the failure itself
    // is already recorded.
    return got ? *got : json();
  }
  // Needs state_->data to be set, so a command has to run first. The pointer leads into the
  // entries vector and must not be kept across a call that changes it.
  const HistoryEntry* entry(const std::string& command) {
    for (const auto& e : state_->data->entries)
      if (e.command == command) return &e;
    return nullptr;
  }

  TempHome home_;
  TempDir bin_;
  // HISTFILE is removed from the environment so that a value set by whoever runs the tests cannot
  // redirect the zsh reader.
  ScopedEnv histfile_{"HISTFILE", std::nullopt};
  std::shared_ptr<HistoryState> state_ = std::make_shared<HistoryState>();
  host::AppContext ctx_;
};

TEST_F(HistoryCommandsTest, ReadsTheFilesTheRealShellsWrote) {
  const auto h = home_.home().string();
  // zsh with EXTENDED_HISTORY: a multi-line command and non-ASCII text that zsh metafies.
  run_bash("cd " + h + " && zsh -f -i -c 'setopt EXTENDED_HISTORY; HISTSIZE=100; SAVEHIST=100; HISTFILE=" + h +
           "/.zsh_history; print -s \"git status\"; print -s $'\\''echo a\\necho b'\\''; "
           "print -s \"echo café à ś\"; print -s \"echo hello-fish\"; fc -W' </dev/null >/dev/null 2>&1");
  // bash with HISTTIMEFORMAT writes a "#<seconds>" line before each command.
  run_bash("HISTFILE=" + h +
           "/.bash_history; HISTTIMEFORMAT=%s; history -c; history -s 'git log'; "
           "history -s 'ls -la'; history -w");
  // fish records what is typed into an interactive shell.
  run_bash("cd " + h +
           " && export TERM=dumb; (printf 'echo hello-fish\\recho \"x\\\\\\\\ny\"\\rexit\\r'; "
           "until grep -q '^- cmd: exit' " +
           h +
           "/.local/share/fish/fish_history 2>/dev/null; do sleep 0.05; done) "
           "| timeout 20 script -qfc 'fish -i' /dev/null >/dev/null 2>&1");

  // The empty query lists without filtering, and the call must come before entry(), which reads
  // the loaded data.
  EXPECT_TRUE(call("history_list", {{"query", ""}}).is_array());
  ASSERT_TRUE(state_->data);
  for (const char* command :
       {"git status", "echo a\necho b", "echo café à ś", "ls -la", "git log", "echo \"x\\\\ny\"", "exit"}) {
    const auto* e = entry(command);
    ASSERT_NE(e, nullptr) << command;
    // A time that was not read from the file would be 0, so this shows that the timestamps of the
    // three formats were understood.
    EXPECT_GT(e->timestamp, 1'600'000'000) << command;
    // bash may write a command more than once; every other source writes each once here.
    if (!e->command.starts_with("ls") && !e->command.starts_with("git log")) {
      EXPECT_EQ(e->count, 1u) << command;
    }
  }
  // Written by both zsh and fish: one entry.
  const auto* shared = entry("echo hello-fish");
  ASSERT_NE(shared, nullptr);
  // One use in zsh and one in fish add up to 2.
  EXPECT_EQ(shared->count, 2u);
  EXPECT_EQ(call("history_suggest", {{"line", "echo caf"}}), "echo café à ś");
  // The capital É finds é, so the search ignores case beyond ASCII too.
  EXPECT_EQ(call("history_list", {{"query", "CAFÉ"}}), json::array({"echo café à ś"}));
}

TEST_F(HistoryCommandsTest, HistfileAndXdgDataHomeAreHonoured) {
  TempDir elsewhere;
  const auto zsh = elsewhere.write("zh", ": 10:0;from histfile\n");
  // The fish file is looked up as fish/fish_history below XDG_DATA_HOME. Its time of 20 puts it
  // ahead of the zsh entry at 10.
  elsewhere.write("data/fish/fish_history", "- cmd: from xdg\n  when: 20\n");
  home_.home();
  std::ofstream(home_.home() / ".zsh_history") << "not read\n";
  // Overrides the fixture's unset HISTFILE until the test ends. The file named here replaces
  // .zsh_history in the home folder, whose entry must not appear.
  ScopedEnv histfile("HISTFILE", zsh.string());
  ScopedEnv data("XDG_DATA_HOME", (elsewhere.path() / "data").string());
  std::ofstream(home_.home() / ".bash_history", std::ios::binary) << "ok\n\xFF\n";  // not UTF-8: ignored
  // Even the valid "ok" line is absent: one bad byte drops the whole bash file.
  EXPECT_EQ(call("history_list", {{"query", ""}}), json::array({"from xdg", "from histfile"}));
}

TEST_F(HistoryCommandsTest, CommandWordsPutHistoryBeforeExecutables) {
  // The empty element and the folder that does not exist must neither fail the scan nor add words.
  ScopedEnv only_bin("PATH", bin_.path().string() + "::/nonexistent");
  std::ofstream(home_.home() / ".bash_history") << "#10\ngit status\n#20\ngit stash\ngitk --all\n";
  make_file(bin_.path() / "git", fs::perms::owner_all);
  make_file(bin_.path() / "gitx", fs::perms::owner_all | fs::perms::group_exec);
  make_file(bin_.path() / "git-notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  // A folder with all permission bits looks executable by mode alone, yet it must not be listed.
  // The symlink to gitx, in contrast, counts under its own name.
  fs::create_directory(bin_.path() / "gitdir");
  fs::permissions(bin_.path() / "gitdir", fs::perms::all);
  fs::create_symlink(bin_.path() / "gitx", bin_.path() / "gitlink");
  // git and gitk come first because they are in the history; gitk needs no file on the PATH. The
  // executables follow by name, and git is not repeated.
  EXPECT_EQ(call("history_commands", {{"prefix", "gi"}}), json::array({"git", "gitk", "gitlink", "gitx"}));
  // A limit of 0 counts as 1.
  EXPECT_EQ(call("history_commands", {{"prefix", "gi"}, {"limit", 0}}), json::array({"git"}));
  EXPECT_EQ(call("history_suggest", {{"line", "git"}}), "git stash");
  EXPECT_TRUE(call("history_suggest", {{"line", ""}}).is_null());
  EXPECT_TRUE(call("history_record", {{"command", "  ls  "}}).is_null());
  // The recorded command was trimmed, and it ranks ahead of the entries timed 10 and 20.
  EXPECT_EQ(call("history_list", {{"query", ""}, {"limit", 1}}), json::array({"ls"}));
  // A null limit acts like an absent one, and the command without a time comes last.
  EXPECT_EQ(call("history_list", {{"query", "GIT"}, {"limit", nullptr}}),
            json::array({"git stash", "git status", "gitk --all"}));
}

}  // namespace
}  // namespace torvanel::history
