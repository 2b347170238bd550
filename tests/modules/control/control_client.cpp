/*
 * Talks to the control server over plain sockets and splits what comes back, so tests can check
 * the exact bytes of an answer. RawClient collects received bytes in one growing buffer;
 * exchange() wraps it for a single request, and parse_answer() and stream_frames() work on the
 * text it returns. The fixture runs a server in shared state, from which port() and token() read,
 * so start() must succeed before get() can reach anything.
 */
#include "control_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "modules/harness/loop_driver/data_dirs.hpp"
#include "support/command_call.hpp"

namespace torvanel::control::testing {

// A colon in the address selects IPv6. Host names are not resolved; the address must be numeric.
RawClient::RawClient(std::uint16_t port, const char* address) {
  bool v6 = std::strchr(address, ':') != nullptr;
  fd_.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Bounds each blocking receive, so a silent server fails the test instead of hanging it.
  timeval limit{30, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int rc = -1;
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &sa.sin6_addr);
    rc = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    rc = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // Dropping the descriptor is what makes connected() false after a failed connect.
  if (rc != 0) fd_.reset();
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early; the answer says what happened
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends the request side only; the answer can still be read.
void RawClient::shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }

// Returns false on a close, an error or a timeout alike, but only the timeout is recorded as a
// test failure.
bool RawClient::read_more() {
  char chunk[65536];
  ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "no answer within 30 seconds";
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool RawClient::closed_by_server() {
  char chunk[4096];
  for (;;) {
    // MSG_DONTWAIT overrides the blocking mode for this call alone, so pending bytes are drained
    // without waiting.
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Zero is an orderly close; "would block" means the connection is still open; another error,
    // such as a reset, counts as closed.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

std::string RawClient::read_all() {
  while (read_more()) {
  }
  return buffer_;
}

bool RawClient::read_until(std::string_view needle) {
  // Searches the whole buffer, so text that arrived earlier or was split between two reads is
  // found.
  while (buffer_.find(needle) == std::string::npos)
    if (!read_more()) return false;
  return true;
}

Answer parse_answer(const std::string& raw) {
  Answer a;
  std::size_t end = raw.find("\r\n\r\n");
  // Without a blank line the whole text is taken as the head and the body stays empty.
  std::string head = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  std::size_t at = 0;
  bool first = true;
  // With <= an empty head still passes once and yields an empty status line.
  while (at <= head.size()) {
    std::size_t crlf = head.find("\r\n", at);
    std::string line = head.substr(at, crlf == std::string::npos ? std::string::npos : crlf - at);
    if (first) a.status_line = line;
    else a.header_lines.push_back(line);
    first = false;
    if (crlf == std::string::npos) break;
    at = crlf + 2;
  }
  return a;
}

std::string exchange(std::uint16_t port, std::string_view request) {
  RawClient c(port);
  EXPECT_TRUE(c.connected());
  c.send(request);
  // The half-close tells the server that no more request bytes follow, while read_all() waits for
  // its side to close.
  c.shutdown_write();
  return c.read_all();
}

// Only blocks ended by a blank line count. After the headers, "data: 1\n\n: hi\n\ndata: 2" gives
// "1" and ": hi"; the unfinished last block is left out.
std::vector<std::string> stream_frames(const std::string& received) {
  std::vector<std::string> out;
  std::size_t at = received.find("\r\n\r\n");
  if (at == std::string::npos) return out;
  at += 4;
  for (;;) {
    std::size_t end = received.find("\n\n", at);
    if (end == std::string::npos) return out;
    std::string block = received.substr(at, end - at);
    out.push_back(block.starts_with("data: ") ? block.substr(6) : block);
    at = end + 2;
  }
}

ControlServerFixture::ControlServerFixture() {
  EXPECT_TRUE(app.states.manage(harness));
  EXPECT_TRUE(app.states.manage(state));
  harness::init_journal_dir(*harness->journal);
  // Port 0 lets the kernel pick a free port; port() reports the one chosen.
  state->options.port = 0;
  state->options.timings.read_timeout = std::chrono::milliseconds(400);
  state->options.timings.stream_poll = std::chrono::milliseconds(100);
  state->options.timings.keepalive_after = std::chrono::milliseconds(300);
}

// The server holds a pointer to app, so it is stopped here, before the members are destroyed. It
// is swapped out under the lock and stopped after the lock is released, so a thread that needs the
// mutex to finish cannot deadlock with stop().
ControlServerFixture::~ControlServerFixture() {
  std::shared_ptr<ControlServer> server;
  {
    std::lock_guard lock(state->mutex);
    server.swap(state->server);
  }
  if (server) server->stop();
}

// Reads state->options at the time of the call, so a test changes them beforehand. On failure it
// returns null and leaves the state as it was.
std::shared_ptr<ControlServer> ControlServerFixture::start(bool bind_lan) {
  auto started = ControlServer::start(&app, bind_lan, state->options);
  EXPECT_TRUE(started) << (started ? "" : started.error());
  if (!started) return nullptr;
  std::lock_guard lock(state->mutex);
  state->server = *started;
  return *started;
}

std::uint16_t ControlServerFixture::port() const {
  auto server = state->current();
  return server ? server->addr().port() : 0;
}

std::string ControlServerFixture::token() const {
  auto server = state->current();
  return server ? server->token() : "";
}

std::string ControlServerFixture::get(std::string_view path, std::string_view bearer) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
  // An empty bearer leaves the Authorization header out altogether, which is how a request without
  // credentials is made.
  if (!bearer.empty()) request += "Authorization: Bearer " + std::string(bearer) + "\r\n";
  return exchange(port(), request + "\r\n");
}

Result<json> ControlServerFixture::call(std::string_view command, json args) {
  return torvanel::testing::call_command(kControlCommands, command, std::move(args), app);
}

// Keeps the order of the keys in the result, for tests that compare the serialised text.
Result<ordered_json> ControlServerFixture::call_ordered(std::string_view command, json args) {
  return torvanel::testing::call_command_ordered(kControlCommands, command, std::move(args), app);
}

}  // namespace torvanel::control::testing
