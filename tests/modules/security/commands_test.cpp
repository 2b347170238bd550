// The page's safety-check commands, through their rows and through torvanel-call.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/security/area.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

// A refusal is a successful answer with ok false and a reason; the error channel is kept for calls
// whose arguments are missing or of the wrong type. A caller that looked only for errors would
// take a refusal for consent.
TEST(SafetyCheckCommands, AnswerOkOrOkAndReason) {
  host::AppContext ctx;
  const auto rows = security::commands();
  struct Case {
    const char* command;
    json args;
    // The whole serialized answer, so key order and spacing count as well as the values.
    const char* answer;
  };
  // The commands are judged and not run, and the paths need not exist. The two write refusals come
  // from different rules: "etc" is a directory name protected for reads too, while "/usr/bin" is a
  // prefix closed to writes.
  const Case cases[] = {
      {"harness_check_readable", {{"path", "/ws/src/a.ts"}}, R"({"ok":true})"},
      {"harness_check_readable",
       {{"path", "/ws/.env"}},
       R"({"ok":false,"reason":"Refused: \".env\" matches a sensitive-file pattern."})"},
      // The text is judged as passed: not trimmed.
      {"harness_check_readable",
       {{"path", " /ws/.env"}},
       R"({"ok":false,"reason":"Refused: \".env\" matches a sensitive-file pattern."})"},
      {"harness_check_writable",
       {{"path", "/etc/hosts"}},
       R"({"ok":false,"reason":"Refused: path is inside a protected directory (etc)."})"},
      {"harness_check_writable",
       {{"path", "/usr/bin/x"}},
       R"({"ok":false,"reason":"Refused: writes under \"/usr/bin\" are not allowed."})"},
      {"harness_check_shell_command", {{"command", "cargo test"}}, R"({"ok":true})"},
      {"harness_check_shell_command",
       {{"command", "rm -rf /"}},
       R"({"ok":false,"reason":"Refused: command attempts to recursively delete the filesystem root."})"},
  };
  for (const auto& c : cases) {
    // The ordered form keeps the keys as the command wrote them; plain json would sort them and
    // hide a change of order.
    auto answer = testing::call_command_ordered(rows, c.command, c.args, ctx);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(answer->dump(), c.answer) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(testing::call_command_ordered(rows, "harness_check_shell_command", json::object(), ctx).error(),
            "command harness_check_shell_command missing required key command");
  // Just the start is compared, up to the point where the description of the type mismatch begins.
  EXPECT_TRUE(testing::call_command_ordered(rows, "harness_check_readable", {{"path", 5}}, ctx)
                  .error()
                  .starts_with("invalid args `path` for command `harness_check_readable`: "));
}

// The page's readers (the editor's completion among them) ask this one rule: a harmless name
// that is a link to a secret is refused as the secret.
TEST(SafetyCheckCommands, ReadableFollowsALinkToWhereItLeads) {
  host::AppContext ctx;
  const auto rows = security::commands();
  testing::TempDir ws;
  ws.write(".env", "KEY=1\n");
  ws.write("notes.md", "notes\n");
  // One link has an absolute target and the next a relative one. The relative target counts from
  // the folder that holds the link, not from the process's current folder.
  std::filesystem::create_symlink(ws.path() / ".env", ws.path() / "settings");
  std::filesystem::create_symlink("notes.md", ws.path() / "notes-link");
  const auto verdict = [&](const std::filesystem::path& path) {
    auto answer = testing::call_command_ordered(rows, "harness_check_readable", {{"path", path.string()}}, ctx);
    // EXPECT and not ASSERT, because a fatal assertion can stand only in a function returning
    // void. After a failure the empty string also fails the caller's comparison.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->dump() : std::string();
  };
  // The reason names ".env", the link's target, and not "settings", the name that was asked about.
  EXPECT_EQ(verdict(ws.path() / "settings"),
            R"({"ok":false,"reason":"Refused: \".env\" matches a sensitive-file pattern."})");
  EXPECT_EQ(verdict(ws.path() / "notes-link"), R"({"ok":true})");
  // The check decides on policy alone: a missing file is allowed here, and finding out that it is
  // missing is left to the read.
  EXPECT_EQ(verdict(ws.path() / "missing"), R"({"ok":true})");
}

// Runs the same checks through the built program, which adds the exit code and the printed form to
// what is compared. A refusal exits with 0 because the command did answer; a missing argument
// exits with 1 and prints its error as a JSON string on standard output.
TEST(SafetyCheckCommands, ThroughTorvanelCall) {
  testing::TempHome home;
  struct Case {
    const char* command;
    const char* args;
    int exit_code;
    const char* out;
  };
  const Case cases[] = {
      {"harness_check_shell_command", R"({"command":"cat ~/.ssh/id_rsa"})", 0,
       R"({"ok":false,"reason":"Refused: command reads a deny-listed sensitive path with a file-reading command (e.g. ~/.ssh, .env, *.pem). Secret reads are blocked in the agent shell."})"},
      {"harness_check_shell_command", R"({"command":"cargo test"})", 0, R"({"ok":true})"},
      {"harness_check_writable", R"({"path":"/etc/hosts"})", 0,
       R"({"ok":false,"reason":"Refused: path is inside a protected directory (etc)."})"},
      {"harness_check_writable", R"({"path":"/usr/bin/x"})", 0,
       R"({"ok":false,"reason":"Refused: writes under \"/usr/bin\" are not allowed."})"},
      {"harness_check_readable", R"({"path":"/proj/README.md"})", 0, R"({"ok":true})"},
      {"harness_check_shell_command", R"({})", 1,
       R"("command harness_check_shell_command missing required key command")"},
  };
  for (const auto& c : cases) {
    // The JSON is one argument of its own in the list, so the test adds no shell quoting around
    // it.
    auto run = testing::run_program({testing::built_program("torvanel-call"), c.command, c.args});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.command << " " << c.args << "\n" << run.err;
    // Exactly one line: the answer and a single line end, with nothing before or after.
    EXPECT_EQ(run.out, std::string(c.out) + "\n") << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace torvanel::harness
