#pragma once
// What the control server tests share: a raw loopback client (bytes exactly as written, a
// half-close, reading until the server closes), a parsed answer, and a server fixture in a
// temporary home with short, injected waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "host/invocation.hpp"
#include "modules/control/control_commands.hpp"
#include "modules/control/control_server.hpp"
#include "modules/harness/harness_state.hpp"
#include "support/temp_home.hpp"

namespace torvanel::control::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1");
  bool connected() const { return static_cast<bool>(fd_); }
  void send(std::string_view bytes);
  void shutdown_write();
  // Everything until the server closes (or a 30-second safety limit fails the test).
  std::string read_all();
  // Reads until `needle` has arrived; false when the server closed first.
  bool read_until(std::string_view needle);
  // The bytes received so far.
  const std::string& received() const { return buffer_; }
  // True once the server has closed the connection (or reset it); never waits. What it sent
  // before is kept in received().
  bool closed_by_server();

 private:
  bool read_more();
  UniqueFd fd_;
  std::string buffer_;
};

struct Answer {
  std::string status_line;
  std::vector<std::string> header_lines;
  std::string body;
};
Answer parse_answer(const std::string& raw);

// One request on its own connection; the client closes its side after sending.
std::string exchange(std::uint16_t port, std::string_view request);

// The frames of an event stream received so far ("data: " payloads parsed, comments as text).
std::vector<std::string> stream_frames(const std::string& received);

class ControlServerFixture : public ::testing::Test {
 protected:
  ControlServerFixture();
  ~ControlServerFixture() override;

  // Starts a server with `options` into the registered state.
  std::shared_ptr<ControlServer> start(bool bind_lan = false);
  std::uint16_t port() const;
  std::string token() const;
  std::string get(std::string_view path, std::string_view token);
  Result<json> call(std::string_view command, json args = json::object());
  Result<ordered_json> call_ordered(std::string_view command, json args = json::object());

  torvanel::testing::TempHome home;
  torvanel::testing::ScopedEnv no_bind{std::string(kBindVariable), std::nullopt};
  torvanel::testing::ScopedEnv no_token_file{"TORVANEL_CONTROL_TOKEN_FILE", std::nullopt};
  host::AppContext app;
  std::shared_ptr<harness::HarnessState> harness = std::make_shared<harness::HarnessState>();
  std::shared_ptr<ControlState> state = std::make_shared<ControlState>();
};

}  // namespace torvanel::control::testing
