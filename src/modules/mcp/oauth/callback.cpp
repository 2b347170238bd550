#include "modules/mcp/oauth/callback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "modules/oauth/callback_request.hpp"

namespace torvanel::mcp::oauth {

namespace {

constexpr std::size_t kMaxRequestBytes = 4096;

constexpr std::string_view kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Torvanel</title><style>body{font:15px "
    "system-ui;background:#0a0812;color:#e8e4f4;display:grid;place-items:center;height:100vh;margin:0}p{opacity:.8}"
    "</style></head><body><div><h2>";

std::string page_body(CallbackPage page) {
  const bool ok = page == CallbackPage::Success;
  return fmt::format("{}{}</h2><p>{}</p></div></body></html>", kPageHead, ok ? "Signed in" : "Sign-in did not finish",
                     ok ? "You can close this window and return to Torvanel." : "Return to Torvanel for the reason.");
}

struct QueryValues {
  std::optional<std::string> code, state, error;
};

// Names compared as they came (case-sensitive, undecoded); values decoded; a later
// occurrence replaces an earlier one, an empty value included.
QueryValues read_query(std::string_view target) {
  QueryValues values;
  for (auto [name, raw] : ::torvanel::oauth::query_pieces(target)) {
    std::optional<std::string>* slot = name == "code"    ? &values.code
                                       : name == "state" ? &values.state
                                       : name == "error" ? &values.error
                                                         : nullptr;
    if (slot) *slot = ::torvanel::oauth::decode_query_text(raw);
  }
  return values;
}

// The request bytes the connection sends within `wait`, at most 4096, read once.
std::string read_request(int connection, std::chrono::milliseconds wait) {
  pollfd p{connection, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return {};
  std::string buffer(kMaxRequestBytes, '\0');
  ssize_t n;
  do n = ::recv(connection, buffer.data(), buffer.size(), 0);
  while (n < 0 && errno == EINTR);
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

}  // namespace

Result<UniqueFd> open_callback_listener() {
  auto fd = sys::listen_loopback(16);
  if (!fd) return fail(fmt::format("cannot open the sign-in callback port: {}", fd.error()));
  return std::move(*fd);
}

// The system's text alone: callers show it as the whole message.
Result<std::uint16_t> callback_port(const UniqueFd& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(last_os_error());
  return ntohs(address.sin_port);
}

std::string callback_answer(CallbackPage page) {
  std::string body = page_body(page);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

void write_callback_page(int connection, CallbackPage page) {
  const std::string answer = callback_answer(page);
  std::size_t sent = 0;
  while (sent < answer.size()) {
    ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

CallbackOutcome mcp_oauth_connect_inner(const std::string& expected_state, UniqueFd listener, const OAuthSeams& seams) {
  if (auto configured = sys::set_nonblocking(listener.get()); !configured)
    return fail(fmt::format("cannot configure the callback port: {}", configured.error()));
  const std::uint64_t deadline = now_secs(seams) + static_cast<std::uint64_t>(seams.callback_limit.count());
  while (now_secs(seams) < deadline) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(seams.accept_pause);
        continue;
      }
      // A peer that gave up before we took its connection, or a signal: nothing to decide.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return fail(fmt::format("callback port failed: {}", call_error("accept4")));
    }
    const std::string request = utf8_lossy(read_request(connection.get(), seams.read_wait));
    auto target = ::torvanel::oauth::request_target(request);
    if (!target || !::torvanel::oauth::is_callback_target(*target)) {
      write_callback_page(connection.get(), CallbackPage::Failure);
      continue;
    }
    QueryValues values = read_query(*target);
    if (values.error) {
      write_callback_page(connection.get(), CallbackPage::Failure);
      return fail(fmt::format("the vendor refused the sign-in: {}", *values.error));
    }
    if (values.state && *values.state == expected_state) {
      if (!values.code) {
        write_callback_page(connection.get(), CallbackPage::Failure);
        return fail(std::string("sign-in callback carried no authorization code"));
      }
      write_callback_page(connection.get(), CallbackPage::Success);
      return std::move(*values.code);
    }
    write_callback_page(connection.get(), CallbackPage::Failure);
    return fail(std::string("sign-in callback state did not match"));
  }
  return fail(std::string("sign-in timed out after five minutes"));
}

std::future<CallbackOutcome> spawn_callback_listener(std::string expected_state, UniqueFd listener, OAuthSeams seams) {
  auto shared = std::make_shared<UniqueFd>(std::move(listener));
  return Runtime::shared().run_blocking([state = std::move(expected_state), shared, seams = std::move(seams)] {
    return mcp_oauth_connect_inner(state, std::move(*shared), seams);
  });
}

}  // namespace torvanel::mcp::oauth
