/*
 * Makes a temporary folder with a workspace `ws` in it for each test, registers it with the
 * application, and sends tool calls through the dispatcher with one shared context. SetUp fills
 * that context before the test body runs, and a test may change `ctx` between calls.
 */
#pragma once
// A registered workspace folder and a workspace-write tool context on it, for the tests that run
// agent tools on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "modules/harness/tools/dispatcher.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness::testing_support {

class ToolWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved first, so paths built from `base` match resolved
    // ones.
    base = std::filesystem::canonical(dir.path());
    ws = base / "ws";
    std::filesystem::create_directories(ws);
    registry = std::make_shared<workspace::WorkspaceRegistry>();
    ASSERT_TRUE(workspace::workspace_registry_register(*registry, ws));
    ASSERT_TRUE(app.states.manage(registry));
    ctx.app = &app;
    ctx.session_id = "s1";
    ctx.workspace_root = ws.string();
    ctx.sandbox_mode = SandboxMode::WorkspaceWrite;
  }
  // Calls share one call id unless the test gives its own.
  ToolExecutionResult run(std::string_view name, const json& args, std::string_view call_id = "call-1") {
    return dispatch_tool(call_id, name, args, ctx, std::chrono::steady_clock::now());
  }

  torvanel::testing::TempDir dir;
  std::filesystem::path base, ws;
  std::shared_ptr<workspace::WorkspaceRegistry> registry;
  host::AppContext app;
  ToolCallContext ctx;
};

}  // namespace torvanel::harness::testing_support
