// One torvanel-call --stdio process: the agent's file writes reach the repository index, the
// workspace snapshot and the project instructions of their root at once, not 30 s later.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

TEST(ContextCaches, TheFileToolsDropTheirRootsEntriesThroughTorvanelCall) {
  testing::TempHome home;
  testing::TempDir work;
  // The instruction loader reads the root and up to five folders above it. Here these are d, c, b,
  // a and the temporary folder, so no file from outside can join the result.
  const fs::path root = work.path() / "a/b/c/d/app";
  testing::write_text(root / "AGENTS.md", "first rules");
  testing::write_text(root / "src/a.ts", "export const a = 1;\n");
  testing::StdioCall tool(root);
  ASSERT_TRUE(tool.call("workspace_authorize", {{"path", root.string()}}).contains("result"));
  const json at = {{"workspaceRoot", root.string()}};

  auto snapshot = [&] { return tool.call("harness_read_workspace_snapshot", at)["result"].get<std::string>(); };
  auto instructions = [&] { return tool.call("harness_load_instructions", at)["result"]; };
  auto indexed = [&] {
    std::vector<std::string> paths;
    const json answer = tool.call("harness_build_repo_index", at);
    for (const auto& f : answer["result"]["files"]) paths.push_back(f["path"]);
    // The comparison of paths alone would not show an error reply, so an empty index prints the
    // whole answer.
    if (paths.empty()) ADD_FAILURE() << answer;
    return paths;
  };
  // These first reads fill the caches. Without them the reads after the writes would be fresh
  // anyway and prove nothing about dropped entries.
  EXPECT_EQ(snapshot().find("x.ts"), std::string::npos);
  EXPECT_EQ(instructions()[0]["content"], "first rules");
  EXPECT_EQ(indexed(), std::vector<std::string>{"src/a.ts"});

  // One new file and one overwritten file: x.ts has to appear in the snapshot and the index, and
  // the edit in the instructions. Both writes go through the same process that holds the caches.
  for (const auto& [path, content] : std::vector<std::pair<fs::path, std::string>>{
           {root / "src/x.ts", "export const x = 2;\n"}, {root / "AGENTS.md", "edited rules"}}) {
    const json answer = tool.call("harness_execute_tool", {{"tool", "write_file"},
                                                           {"args", {{"path", path.string()}, {"content", content}}},
                                                           {"workspaceRoot", root.string()},
                                                           {"sessionId", "s"},
                                                           {"permissionMode", "full"}});
    ASSERT_EQ(answer["result"]["success"], true) << answer;
  }
  // The line break and indent tie the match to the start of a listing line, not to the name inside
  // some other text.
  EXPECT_NE(snapshot().find("\n  x.ts"), std::string::npos);
  EXPECT_EQ(instructions()[0]["content"], "edited rules");
  EXPECT_EQ(indexed(), (std::vector<std::string>{"src/a.ts", "src/x.ts"}));
}

}  // namespace
}  // namespace torvanel::harness
