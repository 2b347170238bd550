// The global chat's working folder lies inside the data folder, whose files the agent may not
// touch: file tools work in that folder and below, and nowhere else in the data folder, also
// not through a link out of it. Through torvanel-call, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;

TEST(GlobalWorkingFolder, FileToolsWorkThereAndNowhereElseInTheDataFolder) {
  testing::TempHome home;
  testing::StdioCall call(home.home());
  const json paths = call.call("app_workspace_paths", json::object());
  ASSERT_TRUE(paths.contains("result")) << paths.dump();
  const fs::path work = paths["result"]["workspaceDir"].get<std::string>();
  const fs::path data = paths["result"]["dataDir"].get<std::string>();
  for (const char* name : {"torvanel-settings.json", "mcp.json"}) std::ofstream(data / name) << "{}";
  fs::create_symlink(data / "mcp.json", work / "servers.json");

  auto write = [&](const std::string& path) {
    json line = call.call("harness_execute_tool", {{"tool", "write_file"},
                                                   {"args", {{"path", path}, {"content", "hello\n"}}},
                                                   {"sessionId", "global"},
                                                   {"workspaceRoot", work.string()},
                                                   {"permissionMode", "full"}});
    EXPECT_TRUE(line.contains("result")) << line.dump();
    return line["result"];
  };
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"notes.txt", true},
      {"drafts/plan.md", true},
      {"torvanel-sessions.db", false},
      {(data / "torvanel-settings.json").string(), false},
      {(data / "mcp.json").string(), false},
      {"../mcp.json", false},
      {(work / ".." / "torvanel-settings.json").string(), false},
      {"servers.json", false},
  };
  for (const auto& c : cases) {
    const json result = write(c.path);
    EXPECT_EQ(result.value("success", false), c.allowed) << c.path << ": " << result.dump();
    if (!c.allowed) {
      EXPECT_NE(result.dump().find("Refused"), std::string::npos) << c.path << ": " << result.dump();
    }
  }
  EXPECT_EQ(fs::file_size(work / "notes.txt"), 6u);
  std::string settings;
  std::getline(std::ifstream(data / "torvanel-settings.json"), settings);
  EXPECT_EQ(settings, "{}");
  std::string linked;
  std::getline(std::ifstream(data / "mcp.json"), linked);
  EXPECT_EQ(linked, "{}");
}

}  // namespace
}  // namespace torvanel
