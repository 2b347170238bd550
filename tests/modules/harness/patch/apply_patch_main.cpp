// Applies one patch file in a workspace folder through the apply_patch tool and exits 0 when it
// applied: the process the crash test kills part-way.
//   harness_apply_patch_program WORKSPACE PATCH_FILE
#include <chrono>
#include <cstdio>

#include "core/atomic_file.hpp"
#include "modules/harness/tools/dispatcher.hpp"

int main(int argc, char** argv) {
  using namespace torvanel;
  if (argc != 3) return 2;
  auto patch = read_file_limited(argv[2], 64 << 20);
  if (!patch) {
    std::fprintf(stderr, "%s\n", patch.error().c_str());
    return 2;
  }
  harness::ToolCallContext ctx;
  ctx.workspace_root = argv[1];
  ctx.sandbox_mode = harness::SandboxMode::DangerFullAccess;
  auto r = harness::dispatch_tool("crash", "apply_patch", {{"patch", *patch}}, ctx, std::chrono::steady_clock::now());
  if (!r.success) std::fprintf(stderr, "%s\n", r.error.value_or("").c_str());
  return r.success ? 0 : 1;
}
