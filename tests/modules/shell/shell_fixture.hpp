#pragma once
// A shell state, a workspace registry whose one root is a temporary folder, and the command
// rows of the shell module called the way the dispatcher calls them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/invocation.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture();
  // Ends every background shell a test left running.
  ~ShellFixture() override;

  Result<json> call(std::string_view name, json args = json::object());
  host::Answer call_ordered(std::string_view name, json args = json::object());
  // The canonical root folder, as text.
  std::string root() const;

  TempHome home_;
  TempDir root_;
  std::shared_ptr<shell::ShellState> state_ = std::make_shared<shell::ShellState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry_ = std::make_shared<workspace::WorkspaceRegistry>();
  host::AppContext ctx_;
};

// The command lines of every live process whose command line starts with `needle`.
std::vector<std::string> processes_with_cmdline(std::string_view needle);

}  // namespace torvanel::testing
