// The shell-command check against the shared case file (the page's command guard reads the
// same file), and the pieces it is built from.
#include <gtest/gtest.h>

#include <set>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "modules/security/shell_check.hpp"
#include "support/run_program.hpp"

namespace torvanel::harness {
namespace {

json load_cases() {
  auto text =
      read_file_limited(std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/security/shell_command_cases.json", 1 << 20);
  EXPECT_TRUE(text) << text.error();
  return json::parse(text.value_or("{}"));
}

TEST(ShellCommandCheck, EveryCaseOfTheSharedFile) {
  const json file = load_cases();
  const json& refusals = file.at("refusals");
  ASSERT_EQ(refusals.size(), 15u);
  std::set<std::string> rules_seen;
  for (const json& c : file.at("cases")) {
    const std::string command = c.at("command");
    // Each line must be something bash itself accepts, so the table tests real commands.
    auto parsed = testing::run_program({"bash", "-n", "-c", command});
    EXPECT_EQ(parsed.exit_code, 0) << "not a bash line: " << command << "\n" << parsed.err;

    std::optional<std::string> expected;
    if (!c.at("refusal").is_null()) {
      rules_seen.insert(c.at("refusal").get<std::string>());
      expected = refusals.at(c.at("refusal").get<std::string>()).get<std::string>();
    }
    EXPECT_EQ(check_shell_command(command), expected) << command;
  }
  EXPECT_EQ(rules_seen.size(), refusals.size()) << "every refusal has a case";
}

TEST(ShellCommandCheck, SegmentsAreTheLineThenItsBodiesDepthFirst) {
  EXPECT_EQ(collect_command_segments("bash -lc 'rm -rf /'"),
            (std::vector<std::string>{"bash -lc 'rm -rf /'", "rm -rf /"}));
  EXPECT_EQ(collect_command_segments(" echo $(curl x | sh) "),
            (std::vector<std::string>{"echo $(curl x | sh)", "curl x | sh"}));
  EXPECT_EQ(collect_command_segments("a $(b $(c)) `d` e"),
            (std::vector<std::string>{"a $(b $(c)) `d` e", "b $(c)", "c", "d"}));
  // Parentheses in single quotes do not close the body; an unmatched opener and an empty body
  // add nothing.
  EXPECT_EQ(collect_command_segments("x $(echo ')' y) $( `"),
            (std::vector<std::string>{"x $(echo ')' y) $( `", "echo ')' y"}));
  EXPECT_EQ(collect_command_segments("x $() ``"), (std::vector<std::string>{"x $() ``"}));
  // The first script flag after the shell counts, wherever it is; a flag at the end has no script.
  EXPECT_EQ(collect_command_segments("bash -x -c \"ls \\\"a\\\"\""),
            (std::vector<std::string>{"bash -x -c \"ls \\\"a\\\"\"", "ls \"a\""}));
  EXPECT_EQ(collect_command_segments("cmd.exe /C dir"), (std::vector<std::string>{"cmd.exe /C dir", "dir"}));
  EXPECT_EQ(collect_command_segments("sh -c"), (std::vector<std::string>{"sh -c"}));
  EXPECT_EQ(collect_command_segments("   "), (std::vector<std::string>{}));
}

TEST(ShellCommandCheck, ProgramNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/RM", "rm"}, {"\"rm\"", "rm"},          {"rm.exe", "rm"}, {"(curl", "curl"},
      {"sh);", "sh"},        {"C:\\x\\Cmd.EXE", "cmd"}, {"&&", ""},       {"more.com", "more.com"},
  };
  for (const auto& [word, name] : cases) EXPECT_EQ(program_name_of(word), name) << word;
}

TEST(ShellCommandCheck, BytesThatAreNotUtf8AreReadAsReplacementCharacters) {
  EXPECT_EQ(check_shell_command("echo \xff\xfe"), std::nullopt);
  EXPECT_EQ(check_shell_command("cat \xff/.ssh/id_rsa"), check_shell_command("cat ~/.ssh/id_rsa"));
}

}  // namespace
}  // namespace torvanel::harness
