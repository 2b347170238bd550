#include "modules/oauth/loopback.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "host/host.hpp"
#include "modules/oauth/callback_page.hpp"
#include "modules/oauth/callback_request.hpp"

namespace torvanel::oauth {

namespace {

constexpr std::size_t kRequestLimit = 8192;
constexpr int kAcceptPollMs = 50;
// A fixed target older than this folder's name; log filters use it.
constexpr std::string_view kLoopbackLogTarget = "torvanel_lib::oauth";

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: nothing to do about it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One read of at most 8 KiB; nothing in time, or a failed read, is an empty request.
std::string read_request(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[kRequestLimit] = {};
  ssize_t n;
  do n = ::recv(fd, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR);
  return utf8_lossy(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// Answers one connection; true when it was the callback, which ends the wait.
bool serve_connection(UniqueFd connection, host::Host* host, const LoopbackOptions& options) {
  std::string request = read_request(connection.get(), options.read_timeout);
  auto target = request_target(request);
  if (!target || !is_callback_target(*target)) {
    send_all(connection.get(), kNotFoundResponse);
    return false;
  }
  CallbackValues values = read_callback_query(*target);
  std::string page = callback_page(!values.error.has_value());
  send_all(connection.get(), fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                         "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                         page.size(), page));
  if (host) {
    host->emit(kCallbackEvent, json{{"code", or_null<json>(values.code)},
                                    {"state", or_null<json>(values.state)},
                                    {"error", or_null<json>(values.error)}});
  }
  ::shutdown(connection.get(), SHUT_WR);
  return true;
}

void wait_for_callback(UniqueFd listener, host::Host* host, LoopbackOptions options, const std::stop_token& stop) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= options.wait_limit || stop.stop_requested()) return;  // no event, nothing logged
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (serve_connection(UniqueFd(fd), host, options)) return;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.wait_limit - elapsed).count();
      pollfd p{listener.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(kAcceptPollMs, std::max<long long>(left, 1))));
      continue;
    }
    log::get(kLoopbackLogTarget)->warn("[oauth] loopback accept error: {}", call_error("accept4"));
    return;
  }
}

// The listeners' threads, joined when the program's static objects go (a listener notices
// within one poll interval).
threads::ThreadGroup& listener_threads() {
  static threads::ThreadGroup group;
  return group;
}

}  // namespace

Result<LoopbackListener> start_loopback(host::Host* host, LoopbackOptions options) {
  auto bound = sys::listen_loopback(SOMAXCONN);
  if (!bound) return fail("Failed to bind OAuth loopback listener: " + bound.error());
  UniqueFd listener = std::move(*bound);
  auto port = sys::local_port(listener);
  if (!port) return fail("Failed to read OAuth loopback port: " + port.error());
  if (auto configured = sys::set_nonblocking(listener.get()); !configured)
    return fail("Failed to configure OAuth loopback listener: " + configured.error());

  LoopbackListener result{*port, fmt::format("http://127.0.0.1:{}/callback", *port)};
  try {
    listener_threads().start("torvanel-oauth-loopback",
                             [listener = std::move(listener), host, options](std::stop_token stop) mutable {
                               wait_for_callback(std::move(listener), host, options, stop);
                             });
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to spawn OAuth loopback thread: ") + e.what());
  }
  return result;
}

Result<ordered_json> start_oauth_loopback(const host::Invocation& inv) {
  auto listener = TRY(start_loopback(inv.ctx ? inv.ctx->host : nullptr));
  return ordered_json{{"port", listener.port}, {"redirect_uri", listener.redirect_uri}};
}

}  // namespace torvanel::oauth
