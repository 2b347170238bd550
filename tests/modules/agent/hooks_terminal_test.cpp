// The installed hooks end to end: each hook command, run inside one of our terminals the way
// the agent tool runs it, raises the agent-signal events of the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/process.hpp"
#include "modules/agent/hooks.hpp"
#include "modules/pty/terminal_harness.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrompt = "READY> ";

// Stands in for an agent tool: runs one hook command from a file and, as Claude does with a
// hook's JSON answer, writes the "terminalSequence" it names to the terminal.
constexpr std::string_view kFakeAgent = R"(#!/bin/bash
out=$(sh "$1")
case "$out" in
  *'"terminalSequence":"'*)
    seq=${out#*\"terminalSequence\":\"}
    seq=${seq%\"\}}
    printf "$seq" ;;
esac
printf 'hook done\n'
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HooksTerminalTest : public ::testing::Test {
 protected:
  HooksTerminalTest() : shell_("SHELL", "/bin/sh"), ps1_("PS1", std::string(kPrompt)) {
    agent::set_notify_executable(std::string(TORVANEL_BUILD_DIR) + "/torvanel");
    std::ofstream(home_.home() / "fake-agent", std::ios::binary) << kFakeAgent;
    fs::permissions(home_.home() / "fake-agent", fs::perms::owner_all);
  }
  ~HooksTerminalTest() override { agent::set_notify_executable(""); }

  // The hook command the installed file holds for `event`.
  std::string installed_command(const fs::path& file, const std::string& event) {
    auto doc = json::parse(read_file(file));
    return doc["hooks"][event].back()["hooks"][0]["command"].get<std::string>();
  }
  // Runs a hook command through the fake agent in terminal `t`.
  void fire(const TerminalHarness::Terminal& t, const std::string& command, int n) {
    const auto script = home_.home() / ("hook-" + std::to_string(n));
    std::ofstream(script, std::ios::binary) << command << "\n";
    const std::string before = h_.output(t);
    ASSERT_TRUE(h_.type(t, (home_.home() / "fake-agent").string() + " " + script.string() + "\r"));
    ASSERT_TRUE(h_.wait_output(t, [&](const std::string& out) {
      return out.size() > before.size() && out.substr(before.size()).find("hook done") != std::string::npos;
    })) << h_.output(t);
  }
  std::vector<json> events_of(std::uint32_t id) {
    std::vector<json> out;
    for (auto& e : h_.events())
      if (e["id"] == id) out.push_back(e);
    return out;
  }

  TempHome home_;
  ScopedEnv shell_, ps1_;
  TerminalHarness h_;
};

TEST_F(HooksTerminalTest, HookCommandsRaiseAgentSignals) {
  ASSERT_TRUE(agent::enable_agent_hooks("claude"));
  ASSERT_TRUE(agent::enable_agent_hooks("codex"));
  const auto claude_file = home_.home() / ".claude/settings.json";
  const auto codex_file = home_.home() / ".codex/hooks.json";

  auto claude = h_.open();
  ASSERT_TRUE(claude) << claude.error();
  ASSERT_TRUE(h_.wait_for_text(*claude, kPrompt));
  fire(*claude, installed_command(claude_file, "UserPromptSubmit"), 1);
  fire(*claude, installed_command(claude_file, "Notification"), 2);
  ASSERT_TRUE(h_.wait_until([&] { return events_of(claude->id).size() == 2; }));
  EXPECT_EQ(events_of(claude->id)[0], (json{{"id", claude->id}, {"kind", "started"}, {"agent", "claude"}}));
  EXPECT_EQ(events_of(claude->id)[1], (json{{"id", claude->id}, {"kind", "attention"}, {"agent", nullptr}}));

  auto codex = h_.open();
  ASSERT_TRUE(codex) << codex.error();
  ASSERT_TRUE(h_.wait_for_text(*codex, kPrompt));
  fire(*codex, installed_command(codex_file, "Stop"), 3);
  ASSERT_TRUE(h_.wait_until([&] { return events_of(codex->id).size() == 2; }));
  EXPECT_EQ(events_of(codex->id)[0], (json{{"id", codex->id}, {"kind", "started"}, {"agent", "codex"}}));
  EXPECT_EQ(events_of(codex->id)[1], (json{{"id", codex->id}, {"kind", "finished"}, {"agent", nullptr}}));
}

TEST_F(HooksTerminalTest, OutsideOurTerminalsTheHooksStayQuiet) {
  ASSERT_TRUE(agent::enable_agent_hooks("claude"));
  ScopedEnv a("TORVANEL_TERMINAL", std::nullopt), b("KAVRI_TERMINAL", std::nullopt);
  ProcessSpec spec;
  spec.argv = {"sh", "-c", installed_command(home_.home() / ".claude/settings.json", "Stop")};
  auto out = run_process(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "");
}

}  // namespace
}  // namespace torvanel::testing
