// The local MCP server when descriptors run short and when bodies stall. The server runs in a
// child (local_mcp_limits_serve) whose descriptor limit is lowered, so the flood fills the
// child's table and never the test's own.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "modules/mcp_server/local_server_support.hpp"
#include "support/line_reader.hpp"

namespace torvanel::mcp::testing {
namespace {

using namespace std::chrono_literals;

// The serving child: its port and token, and one answer per command line.
class ServeChild {
 public:
  ServeChild(int descriptor_limit, int request_ms) {
    auto spec = build_program_command(std::string(TORVANEL_BUILD_DIR) + "/tests/local_mcp_limits_serve",
                                      {std::to_string(descriptor_limit), std::to_string(request_ms)});
    auto started = spawn_process(spec, ChildStdio{.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return;
    child_.emplace(std::move(*started));
    reader_.emplace(std::move(child_->stdout_pipe()));
    auto first = reader_->next(10s).value_or("");
    const auto blank = first.find(' ');
    EXPECT_NE(blank, std::string::npos) << first;
    if (blank == std::string::npos) return;
    port = static_cast<std::uint16_t>(std::stoi(first.substr(0, blank)));
    auth = "Authorization: Bearer " + first.substr(blank + 1) + "\r\n";
  }
  ~ServeChild() {
    if (!child_) return;
    child_->stdin_pipe().reset();
    (void)child_->wait();
  }

  std::string ask(const std::string& command) {
    if (!child_) return {};
    const std::string line = command + "\n";
    if (::write(child_->stdin_pipe().get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    return reader_->next(10s).value_or("");
  }
  // The child's resident memory in KiB.
  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }

  std::uint16_t port = 0;
  std::string auth;

 private:
  std::optional<ChildProcess> child_;
  std::optional<::torvanel::testing::LineReader> reader_;
};

const std::string kPing = R"({"id":1,"method":"ping"})";
const std::string kPong = answer_bytes(200, "OK", R"({"id":1,"jsonrpc":"2.0","result":{}})");

TEST(LocalMcpServerLimits, OutlivesAFullDescriptorTableAndCapsItsConnections) {
  // A limit of 64 descriptors: the cap is 16 connections.
  ServeChild server(64, 500);
  ASSERT_NE(server.port, 0);
  EXPECT_EQ(http_exchange(server.port, post(server.auth, kPing)), kPong);

  // 100 idle connections: the first ones fill the cap and close unanswered at the request's
  // deadline; the newest are refused with 503 at once.
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(connect_loopback(server.port));
    ASSERT_GE(idle.back(), 0) << i;
  }
  int refused = 0, silent = 0;
  for (int fd : idle) {
    const std::string got = read_to_end(fd);
    if (got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) ++refused;
    if (got.empty()) ++silent;
    ::close(fd);
  }
  EXPECT_GE(refused, 100 - 16);
  EXPECT_LE(silent, 16);
  EXPECT_EQ(refused + silent, 100);
  EXPECT_EQ(http_exchange(server.port, post(server.auth, kPing)), kPong);

  // The table full: the accept fails for want of a descriptor, and the waiting connection is
  // taken and answered once descriptors are free again.
  ASSERT_TRUE(server.ask("fill").starts_with("filled "));
  int waiting = connect_loopback(server.port);
  ASSERT_GE(waiting, 0);
  send_all(waiting, post(server.auth, kPing));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.ask("free"), "freed");
  EXPECT_EQ(read_to_end(waiting), kPong);
  ::close(waiting);
  EXPECT_EQ(http_exchange(server.port, post(server.auth, kPing)), kPong);
  EXPECT_EQ(json::parse(server.ask("status")).at("running"), true);
}

TEST(LocalMcpServerLimits, AStalledBodyHoldsNoMemoryAndEndsAtTheRequestDeadline) {
  ServeChild server(1024, 1000);
  ASSERT_NE(server.port, 0);
  // 40 bodies that declare 4 MiB and send one byte, then a byte every 200 ms.
  const long before = server.rss_kib();
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connect_loopback(server.port));
    ASSERT_GE(slow.back(), 0) << i;
    send_all(slow.back(), "POST /mcp HTTP/1.1\r\n" + server.auth + "Content-Length: 4194304\r\n\r\n{");
  }
  const auto begun = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  // Declared is 160 MiB in all; what arrived is 40 bytes.
  EXPECT_LT(server.rss_kib() - before, 32 * 1024);
  EXPECT_EQ(http_exchange(server.port, post(server.auth, kPing)), kPong);
  while (std::chrono::steady_clock::now() - begun < 2s) {
    for (int fd : slow) (void)::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(200ms);
  }
  // Past the one-second deadline every one of them is closed, unanswered.
  for (int fd : slow) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << n;
    ::close(fd);
  }
}

}  // namespace
}  // namespace torvanel::mcp::testing
