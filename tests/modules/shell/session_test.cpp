// Persistent shell sessions: the folder carried between runs, output shaping and limits.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/shell/session.hpp"
#include "shell_fixture.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ShellFixture {
 protected:
  std::uint32_t open(json args = json::object()) {
    auto id = call("shell_session_open", std::move(args));
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::uint32_t>() : 0;
  }
  json run(std::uint32_t id, const std::string& command, json extra = json::object()) {
    extra["id"] = id;
    extra["command"] = command;
    auto got = call("shell_session_run", extra);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : json();
  }
};

TEST_F(SessionTest, CdCarriesToTheNextCommand) {
  fs::create_directory(root_.path() / "sub");
  const auto id = open({{"cwd", root()}});
  auto first = run(id, "cd sub");
  EXPECT_EQ(first["cwd_after"], root() + "/sub");
  EXPECT_EQ(first["stdout"], "");
  EXPECT_EQ(first["exit_code"], 0);
  auto second = run(id, "pwd");
  EXPECT_EQ(second["stdout"], root() + "/sub");
  auto ordered = call_ordered("shell_session_run", {{"id", id}, {"command", "printf 'a\\r\\n'"}});
  ASSERT_TRUE(ordered) << ordered.error();
  EXPECT_EQ(ordered->dump(),
            R"({"stdout":"a\r","stderr":"","exit_code":0,"timed_out":false,"truncated":false,"cwd_after":")" + root() +
                R"(/sub"})");
}

TEST_F(SessionTest, ExitEndsBeforeTheMarkerAndKeepsTheFolder) {
  const auto id = open({{"cwd", root()}});
  auto got = run(id, "echo partial; cd /tmp; exit 3");
  EXPECT_EQ(got["exit_code"], 3);
  EXPECT_EQ(got["stdout"], "partial\n");
  EXPECT_EQ(got["cwd_after"], root());
}

TEST_F(SessionTest, CwdArgumentMovesOnlyBeforeTheFirstCompletedRun) {
  fs::create_directory(root_.path() / "a");
  fs::create_directory(root_.path() / "b");
  const auto id = open();
  EXPECT_EQ(run(id, "pwd", {{"cwd", root() + "/a"}})["stdout"], root() + "/a");
  EXPECT_EQ(run(id, "pwd", {{"cwd", root() + "/b"}})["stdout"], root() + "/a");
  TempDir outside;
  auto refused = call("shell_session_run", {{"id", id}, {"command", "pwd"}, {"cwd", outside.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cwd is outside the authorized workspace: ")) << refused.error();
}

TEST_F(SessionTest, OpenWithoutFolderStartsAtHome) {
  const auto id = open();
  EXPECT_EQ(run(id, "pwd")["stdout"], fs::canonical(home_.home()).string());
}

TEST_F(SessionTest, RefusalsAndUnknownIds) {
  auto unknown = call("shell_session_run", {{"id", 77}, {"command", "true"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no shell session");
  auto closed = call("shell_session_close", {{"id", 77}});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->is_null());
  const auto id = open();
  auto blank = call("shell_session_run", {{"id", id}, {"command", "  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "empty command");
  EXPECT_TRUE(call("shell_session_close", {{"id", id}}));
  EXPECT_FALSE(call("shell_session_run", {{"id", id}, {"command", "true"}}));
  TempDir outside;
  auto refused = call("shell_session_open", {{"cwd", outside.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(open(), id + 1);
}

TEST_F(SessionTest, TimeOutKeepsTheFolder) {
  const auto id = open({{"cwd", root()}});
  auto got = run(id, "echo x; sleep 30", {{"timeoutSecs", 0}});
  EXPECT_EQ(got["timed_out"], true);
  EXPECT_TRUE(got["exit_code"].is_null());
  EXPECT_EQ(got["stdout"], "x\n");
  EXPECT_EQ(got["cwd_after"], root());
}

TEST(SessionMarker, UniqueAndFiftyCharacters) {
  const auto a = shell::make_session_marker();
  const auto b = shell::make_session_marker();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 50u);
  EXPECT_TRUE(a.starts_with("__TORVANEL_CWD_") && a.ends_with("__"));
  EXPECT_EQ(shell::session_script("ls", "M"),
            "ls\n__torvanel_rc=$?\nprintf '\\n%s%s\\n' 'M' \"$(pwd)\"\nexit $__torvanel_rc\n");
  auto split = shell::split_marker_output("out\n\nMARK  /x y \nrest", "MARK");
  EXPECT_EQ(split.stdout_text, "out");
  EXPECT_EQ(split.folder, "/x y");
  EXPECT_EQ(shell::split_marker_output("no marker\n", "MARK").folder, std::nullopt);
}

}  // namespace
}  // namespace torvanel::testing
