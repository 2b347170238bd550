#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/process.hpp"
#include "modules/pty/pseudo_terminal.hpp"
#include "support/temp_home.hpp"

namespace torvanel::pty {
namespace {

// Everything the terminal shows until its child has ended and the output is drained.
std::string read_until_end(PtyMaster& master) {
  std::string out;
  std::uint8_t block[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto n = master.read(block);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(block), *n);
  }
  return out;
}

// A terminal's child looks programs up as every child does: on its own PATH, and on
// "/bin:/usr/bin" when its environment has none, never on ours.
TEST(PseudoTerminal, ChildWithoutPathFindsShOnTheDefaultSearchPath) {
  testing::TempDir empty;
  testing::ScopedEnv our_path("PATH", empty.path().string());  // no sh here
  auto pair = open_pty_pair(24, 80);
  ASSERT_TRUE(pair) << pair.error();
  PtyCommand command;
  command.program = "sh";
  command.args = {"-c", "echo \"found $0\"; [ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo on-tty"};
  command.env.remove("PATH");
  auto child = spawn_on_pty(command, *pair);
  ASSERT_TRUE(child) << child.error();
  pair->subordinate.reset();
  auto master = PtyMaster::create(std::move(pair->master));
  ASSERT_TRUE(master) << master.error();
  const std::string out = read_until_end(**master);
  EXPECT_NE(out.find("found sh"), std::string::npos) << out;
  EXPECT_NE(out.find("on-tty"), std::string::npos) << out;
  auto end = (*child)->wait_end();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(terminal_exit_code(*end, false), 0);
  (*child)->reap();
}

// The child leads a session of its own whose controlling terminal is the pseudo-terminal.
TEST(PseudoTerminal, ChildLeadsASessionWithTheTerminalAsControllingTerminal) {
  auto pair = open_pty_pair(24, 80);
  ASSERT_TRUE(pair) << pair.error();
  PtyCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(tty)\""};
  auto child = spawn_on_pty(command, *pair);
  ASSERT_TRUE(child) << child.error();
  const std::string path = pair->subordinate_path;
  pair->subordinate.reset();
  auto master = PtyMaster::create(std::move(pair->master));
  ASSERT_TRUE(master) << master.error();
  const std::string out = read_until_end(**master);
  const std::string pid = std::to_string((*child)->pid());
  EXPECT_NE(out.find(pid + " " + pid + " " + path), std::string::npos) << out;
  (*child)->reap();
}

}  // namespace
}  // namespace torvanel::pty
