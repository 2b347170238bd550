#pragma once
// An application with the states the agent's command, job and checkpoint tools reach (shells,
// the workspace registry with one temporary root, checkpoints), the harness's stores with
// their folders in temporary places, and a tool call made the way the gate hands it on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>

#include "core/process.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness::tool_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct AppTools : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work;    // the authorised workspace
  testing::TempDir stores;  // jobs.json, schedules.json and the job logs
  host::AppContext app;
  HarnessState harness;
  std::shared_ptr<shell::ShellState> shells = std::make_shared<shell::ShellState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  std::shared_ptr<checkpoint::CheckpointState> checkpoints = std::make_shared<checkpoint::CheckpointState>();
  std::string root;

  AppTools() {
    EXPECT_TRUE(app.states.manage(shells));
    EXPECT_TRUE(app.states.manage(registry));
    EXPECT_TRUE(app.states.manage(checkpoints));
    root = workspace::workspace_registry_register(*registry, work.path())->string();
    fs::create_directories(stores.path() / "jobs");
    harness.jobs->dir = stores.path();
    harness.schedules->dir = stores.path();
  }

  // Ends whatever a test left running, group and all.
  ~AppTools() override {
    std::shared_lock lock(shells->background_mutex);
    for (auto& [handle, record] : shells->background)
      if (record->child) (void)record->child->kill_group(SIGKILL);
  }

  ToolCallContext context(SandboxMode mode = SandboxMode::WorkspaceWrite) {
    ToolCallContext ctx;
    ctx.app = &app;
    ctx.session_id = "sess";
    ctx.workspace_root = root;
    ctx.sandbox_mode = mode;
    ctx.harness = harness;
    return ctx;
  }

  ToolExecutionResult run(std::string_view name, const json& args, ToolCallContext ctx) {
    return dispatch_tool("call-1", name, args, ctx, std::chrono::steady_clock::now());
  }
  ToolExecutionResult run(std::string_view name, const json& args = json::object()) {
    return run(name, args, context());
  }
  // The result of a call that must succeed.
  json ok(std::string_view name, const json& args = json::object()) {
    auto r = run(name, args);
    EXPECT_TRUE(r.success) << name << " " << args.dump() << ": " << r.error.value_or("");
    return r.result;
  }

  // A call that must fail, and the start of its error.
  struct Refusal {
    const char* what;
    std::string_view tool;
    json args;
    ToolCallContext ctx;
    std::string error;
  };
  void expect_refusals(std::span<const Refusal> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto r = run(c.tool, c.args, c.ctx);
      EXPECT_FALSE(r.success);
      EXPECT_TRUE(r.result.is_null());
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    }
  }
  ToolCallContext without_app(SandboxMode mode = SandboxMode::WorkspaceWrite) {
    ToolCallContext ctx = context(mode);
    ctx.app = nullptr;
    return ctx;
  }

  // The background shell behind a handle.
  std::shared_ptr<shell::BackgroundShell> shell_of(std::uint32_t handle) {
    std::shared_lock lock(shells->background_mutex);
    auto it = shells->background.find(handle);
    return it == shells->background.end() ? nullptr : it->second;
  }

  // Polls `done` up to 20 s.
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
};

// Live processes of the process group.
inline std::size_t live_in_group(pid_t pgid) {
  std::size_t n = 0;
  for (const auto& p : list_processes())
    if (p.pgid == pgid && is_alive(p)) ++n;
  return n;
}

}  // namespace torvanel::harness::tool_test
