#include "shell_fixture.hpp"

#include <signal.h>

#include <shared_mutex>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/commands.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

ShellFixture::ShellFixture() {
  ctx_.runtime = &Runtime::shared();
  (void)ctx_.states.manage(state_);
  (void)ctx_.states.manage(registry_);
  auto registered = workspace::workspace_registry_register(*registry_, root_.path());
  EXPECT_TRUE(registered) << registered.error();
}

ShellFixture::~ShellFixture() {
  std::shared_lock lock(state_->background_mutex);
  for (const auto& [handle, record] : state_->background)
    if (!record->exited || record->open_readers > 0) (void)record->child->kill_group(SIGKILL);
}

Result<json> ShellFixture::call(std::string_view name, json args) {
  return call_command(shell::kShellCommands, name, std::move(args), ctx_);
}

host::Answer ShellFixture::call_ordered(std::string_view name, json args) {
  return call_command_ordered(shell::kShellCommands, name, std::move(args), ctx_);
}

std::string ShellFixture::root() const { return std::filesystem::canonical(root_.path()).string(); }

std::vector<std::string> processes_with_cmdline(std::string_view needle) {
  std::vector<std::string> found;
  for (const auto& p : list_processes()) {
    if (p.state == 'Z' || p.state == 'X') continue;
    std::string cmdline = read_text("/proc/" + std::to_string(p.pid) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.starts_with(needle)) found.push_back(cmdline);
  }
  return found;
}

}  // namespace torvanel::testing
