// Installing the coding-agent hooks into their files: the merge, the refusals, pi's extension
// file and the status probes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/runtime.hpp"
#include "modules/agent/hooks.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::agent {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Drives the agent commands through their command table against a temporary home folder, then
// reads back what they left on disk. A test seeds a file, calls agent_enable_hooks and compares
// bytes, parsed JSON or the error text; agent_hooks_status then probes the same file. The fixture
// pins the notify executable to a fixed path so that expected commands can be spelled out
// literally. That path is set outside the fixture object, so the destructor has to clear it before
// the next test.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HooksTest : public ::testing::Test {
 protected:
  HooksTest() {
    ctx_.runtime = &Runtime::shared();
    set_notify_executable("/opt/tv/torvanel");
  }
  ~HooksTest() override { set_notify_executable(""); }
  Result<json> call(std::string_view name, std::string_view agent) {
    return testing::call_command(kAgentCommands, name, {{"agent", agent}}, ctx_);
  }
  fs::path file(std::string_view relative) const { return home_.home() / relative; }
  // Creates the parent folders and truncates what was there, so a test can reseed the same file.
  // The temporary stream closes at the end of the statement, which puts the bytes on disk before
  // the next call reads them.
  void write(std::string_view relative, std::string_view text) const {
    fs::create_directories(file(relative).parent_path());
    std::ofstream(file(relative), std::ios::binary) << text;
  }

  TempHome home_;
  host::AppContext ctx_;
};

// One hook group as it appears in the written file: indented six spaces, keys in alphabetical
// order, and no newline or comma at either end, so the caller supplies the separators.
std::string codex_group(std::string_view state) {
  return "      {\n        \"hooks\": [\n          {\n            \"command\": \"'/opt/tv/torvanel' __torvanel_notify "
         "codex " +
         std::string(state) + "\",\n            \"type\": \"command\"\n          }\n        ]\n      }";
}

TEST_F(HooksTest, CodexMergeIsByteExactAndStable) {
  // Of the groups under Stop, the two with the user's own commands survive in their order. The
  // empty group, the bare string and the group running __kavri_notify disappear, and the new
  // "finished" group goes last. "Other" belongs to no event written here and keeps its [1].
  write(".codex/hooks.json", R"({"zeta": 1, "hooks": {"Stop": [
      {"hooks": [{"type": "command", "command": "my-stop"}], "b": 2, "a": 1},
      {"hooks": []},
      "not a group",
      {"hooks": [{"type": "command", "command": "\"/old/kavri\" __kavri_notify codex finished"}]},
      {"hooks": [{"type": "command", "command": "mine too"}]}
    ], "Other": [1]}, "alpha": true})");
  auto answer = call("agent_enable_hooks", "codex");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // Object keys come out sorted at each level (alpha, hooks, zeta; a, b, hooks) whatever the input
  // order, and the text ends without a newline. Event lists missing from the input are created.
  const std::string expected =
      "{\n  \"alpha\": true,\n  \"hooks\": {\n    \"Other\": [\n      1\n    ],\n"
      "    \"PermissionRequest\": [\n" +
      codex_group("attention") +
      "\n    ],\n"
      "    \"Stop\": [\n"
      "      {\n        \"a\": 1,\n        \"b\": 2,\n        \"hooks\": [\n          {\n"
      "            \"command\": \"my-stop\",\n            \"type\": \"command\"\n          }\n        ]\n      },\n"
      "      {\n        \"hooks\": [\n          {\n"
      "            \"command\": \"mine too\",\n            \"type\": \"command\"\n          }\n        ]\n      },\n" +
      codex_group("finished") +
      "\n    ],\n"
      "    \"UserPromptSubmit\": [\n" +
      codex_group("working") + "\n    ]\n  },\n  \"zeta\": 1\n}";
  const std::string first = read_file(file(".codex/hooks.json"));
  EXPECT_EQ(first, expected);
  // A second run has to recognise its own groups and replace them; appending would grow the file
  // and break the byte comparison.
  ASSERT_TRUE(call("agent_enable_hooks", "codex"));
  EXPECT_EQ(read_file(file(".codex/hooks.json")), first);
  EXPECT_FALSE(fs::exists(file(".codex/hooks.torvanel-tmp")));
  EXPECT_EQ(call("agent_hooks_status", "codex"), json(true));
}

TEST_F(HooksTest, ClaudeAndGeminiShapes) {
  ASSERT_TRUE(call("agent_enable_hooks", "claude"));
  auto claude = json::parse(read_file(file(".claude/settings.json")));
  EXPECT_EQ(claude.size(), 1u);
  // The size check is an ASSERT because the lines below index element 0.
  for (const char* ev : {"UserPromptSubmit", "Notification", "Stop"}) ASSERT_EQ(claude["hooks"][ev].size(), 1u) << ev;
  EXPECT_EQ(
      claude["hooks"]["Notification"][0]["hooks"][0]["command"],
      R"([ -n "$TORVANEL_TERMINAL" ] || [ -n "$KAVRI_TERMINAL" ] && printf '{"terminalSequence":"\\u001b]777;notify;Torvanel;attention\\u0007"}' || true)");
  EXPECT_FALSE(claude["hooks"]["Stop"][0].contains("matcher"));

  // A file of nothing but whitespace counts as having no settings, unlike the truncated JSON that
  // is refused further down.
  write(".gemini/settings.json", "  \n\t ");
  ASSERT_TRUE(call("agent_enable_hooks", "gemini"));
  auto gemini = json::parse(read_file(file(".gemini/settings.json")));
  EXPECT_EQ(gemini["hooks"]["BeforeAgent"][0]["matcher"], "*");
  EXPECT_EQ(gemini["hooks"]["AfterAgent"][0]["hooks"][0]["command"],
            "'/opt/tv/torvanel' __torvanel_notify gemini finished");
  EXPECT_TRUE(gemini["hooks"]["Notification"].is_array());
  EXPECT_EQ(call("agent_hooks_status", "gemini"), json(true));
  EXPECT_EQ(call("agent_hooks_status", "claude"), json(true));
}

TEST_F(HooksTest, ExecutablePathIsQuotedForTheShell) {
  // Within single quotes $(here) stays literal. A quote in the path has to close the string, add
  // an escaped quote and reopen it, so it's becomes 'it'\''s'.
  set_notify_executable("/opt/it's $(here)/torvanel");
  const AgentHookSpec* codex = *find_agent_hook_spec("codex");
  EXPECT_EQ(hook_command(*codex, "working"), R"('/opt/it'\''s $(here)/torvanel' __torvanel_notify codex working)");
}

TEST_F(HooksTest, RefusalsLeaveTheFileUntouched) {
  const std::string broken = "{\"hooks\": [1,";
  write(".claude/settings.json", broken);
  auto refused = call("agent_enable_hooks", "claude");
  ASSERT_FALSE(refused);
  const std::string path = file(".claude/settings.json").string();
  // The parser's own message sits between the parentheses, so just the text on both sides of it is
  // pinned.
  EXPECT_TRUE(refused.error().starts_with(path + " is not valid JSON (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("); refusing to overwrite")) << refused.error();
  EXPECT_EQ(read_file(file(".claude/settings.json")), broken);
  // These parse as JSON but have the wrong type at the root, at "hooks" and at one event. Merging
  // would mean discarding the user's value, so each is refused with the bytes unchanged.
  for (const char* shape : {"[]", R"({"hooks": []})", R"({"hooks": {"Stop": {}}})"}) {
    write(".claude/settings.json", shape);
    EXPECT_FALSE(call("agent_enable_hooks", "claude")) << shape;
    EXPECT_EQ(read_file(file(".claude/settings.json")), shape);
  }
  auto unknown = call("agent_enable_hooks", "cursor");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown agent cursor");
  // Enabling an unknown agent is an error, but asking for its status simply answers false.
  EXPECT_EQ(call("agent_hooks_status", "cursor"), json(false));
}

TEST_F(HooksTest, StatusProbesTheTextOnly) {
  EXPECT_EQ(call("agent_hooks_status", "claude"), json(false));
  // The probe looks for the marker of every event. Here "attention" is absent, so the answer is
  // false; the next text has all three and gets true although it is not JSON.
  write(".claude/settings.json", "notify;Torvanel;working notify;Torvanel;finished");
  EXPECT_EQ(call("agent_hooks_status", "claude"), json(false));
  write(".claude/settings.json",
        "hand typed: notify;Torvanel;working notify;Torvanel;finished notify;Torvanel;attention");
  EXPECT_EQ(call("agent_hooks_status", "claude"), json(true));
  write(".codex/hooks.json", "__torvanel_notify codex working __torvanel_notify codex attention");
  EXPECT_EQ(call("agent_hooks_status", "codex"), json(false));
}

TEST_F(HooksTest, PiExtensionFile) {
  // Pins the length of the embedded text, so an edit to the extension has to update this number
  // too.
  EXPECT_EQ(kPiExtensionText.size(), 457u);
  const auto pi = file(".pi/agent/extensions/torvanel-notifications.ts");
  EXPECT_EQ(call("agent_hooks_status", "pi"), json(false));
  ASSERT_TRUE(call("agent_enable_hooks", "pi"));
  EXPECT_EQ(read_file(pi), kPiExtensionText);
  EXPECT_EQ(call("agent_hooks_status", "pi"), json(true));

  // The identical file is not written again.
  struct stat before {};
  ASSERT_EQ(::stat(pi.c_str(), &before), 0);
  // Moving the time back an hour makes a rewrite visible even where file times are coarse. The
  // value is then read back, since the file system may round what was set.
  fs::last_write_time(pi, fs::last_write_time(pi) - std::chrono::hours(1));
  const auto old_time = fs::last_write_time(pi);
  ASSERT_TRUE(call("agent_enable_hooks", "pi"));
  EXPECT_EQ(fs::last_write_time(pi), old_time);

  // The marker comment identifies an older copy as ours, so it is replaced. Without the marker, as
  // in the last case, the file is left alone.
  write(".pi/agent/extensions/torvanel-notifications.ts", "// torvanel-pi-notifications-v1\nold\n");
  ASSERT_TRUE(call("agent_enable_hooks", "pi"));
  EXPECT_EQ(read_file(pi), kPiExtensionText);

  write(".pi/agent/extensions/torvanel-notifications.ts", "someone else's extension");
  auto refused = call("agent_enable_hooks", "pi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pi.string() + " is not managed by Torvanel; refusing to overwrite");
  EXPECT_EQ(read_file(pi), "someone else's extension");
}

TEST_F(HooksTest, PiSymlinkIsWrittenThrough) {
  write("dotfiles/pi.ts", "");
  const auto pi = file(".pi/agent/extensions/torvanel-notifications.ts");
  fs::create_directories(pi.parent_path());
  fs::create_symlink(file("dotfiles/pi.ts"), pi);
  ASSERT_TRUE(call("agent_enable_hooks", "pi"));
  // Renaming a temporary file over the path would have replaced the link with a plain file; the
  // link must survive and its target receive the text.
  EXPECT_TRUE(fs::is_symlink(pi));
  EXPECT_EQ(read_file(file("dotfiles/pi.ts")), kPiExtensionText);
}

TEST_F(HooksTest, FolderThatCannotBeCreated) {
  // A plain file named .codex blocks creation of the folder, so the error names the folder and not
  // hooks.json.
  write(".codex", "a file where the folder belongs");
  auto refused = call("agent_enable_hooks", "codex");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create " + file(".codex").string() + ": ")) << refused.error();
  EXPECT_EQ(call("agent_hooks_status", "codex"), json(false));
}

}  // namespace
}  // namespace torvanel::agent
