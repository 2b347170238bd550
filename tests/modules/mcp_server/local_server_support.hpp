#pragma once
// What the local MCP server tests share: an application context holding a registry and the
// harness's stores, calls through the command rows, and raw HTTP on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modules/harness/harness_state.hpp"
#include "modules/mcp/area.hpp"
#include "modules/mcp_server/area.hpp"
#include "modules/mcp_server/local_server.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp::testing {

struct LocalServerApp {
  ::torvanel::testing::TempHome home;  // the gate's saved rules live under it
  host::AppContext ctx;
  std::shared_ptr<McpRegistry> registry = std::make_shared<McpRegistry>();
  std::shared_ptr<harness::HarnessState> harness = std::make_shared<harness::HarnessState>();

  LocalServerApp() {
    (void)ctx.states.manage(registry);
    (void)ctx.states.manage(harness);
  }
  ~LocalServerApp() {
    stop_local_mcp_server(*registry);
    close_all(*registry);
  }

  // The MCP client's rows and the local server's, as the application holds both.
  static constexpr auto kRows = host::concat_rows(mcp::commands(), mcp_server::commands());

  Result<json> call(std::string_view command, json args = json::object()) {
    return ::torvanel::testing::call_command(kRows, command, std::move(args), ctx);
  }
  std::string bytes(std::string_view command, json args = json::object()) {
    auto answer = ::torvanel::testing::call_command_ordered(kRows, command, std::move(args), ctx);
    return answer ? answer->dump() : "error: " + answer.error();
  }
  // A server started directly, with the gate's parts of `options`.
  json start(std::optional<std::string> root, std::shared_ptr<const LocalMcpServerOptions> options = nullptr) {
    return json::parse(start_local_mcp_server(*registry, root, *harness, std::move(options)).value().dump());
  }
};

// A connected socket to 127.0.0.1:port, or -1 when the connection is refused.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server writes until it closes (or the 30 s receive limit passes).
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One raw exchange: `request` as bytes, the whole answer as bytes ("" when closed without one).
inline std::string http_exchange(std::uint16_t port, std::string_view request) {
  int fd = connect_loopback(port);
  if (fd < 0) return "refused";
  send_all(fd, request);
  auto answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

inline std::string answer_bytes(int code, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A POST /mcp with the headers given (each ending in CR LF) and `body` with its length.
inline std::string post(std::string_view headers, std::string_view body) {
  return "POST /mcp HTTP/1.1\r\n" + std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The body of an HTTP answer.
inline std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

}  // namespace torvanel::mcp::testing
