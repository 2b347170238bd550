#include "modules/oauth/loopback.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/listen_limits.hpp"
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
constexpr std::size_t kMaxPending = 64;
constexpr auto kAcceptPoll = std::chrono::milliseconds(50);
// A fixed target older than this folder's name; log filters use it.
constexpr std::string_view kLoopbackLogTarget = "torvanel_lib::oauth";
using Clock = std::chrono::steady_clock;

// A connection whose request head is still coming.
struct Pending {
  UniqueFd fd;
  std::string bytes;
  Clock::time_point deadline;
};

std::string http_answer(std::string_view status, const std::string& page) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, page.size(), page);
}

// Sends the answer without waiting (it fits an empty send buffer) and closes the connection.
// What the client sent past the request (a long one's rest) is read away first, up to a bound,
// so that the close does not reset the answer away before the browser read it.
void finish(Pending& p, std::string_view answer) {
  const int fd = p.fd.get();
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (int i = 0; i < 64 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  p.fd.reset();
}

bool is_callback_path(std::string_view target) { return target.substr(0, target.find('?')) == "/callback"; }

// Compared in time that does not depend on where the first difference is.
bool is_flow_state(const std::optional<std::string>& state, std::string_view flow_state) {
  if (!state || state->size() != flow_state.size() || flow_state.empty()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < flow_state.size(); ++i) differ |= static_cast<unsigned char>((*state)[i] ^ flow_state[i]);
  return differ == 0;
}

// Answers a whole request; true when it was the callback of this flow, which ends the wait.
// Anything else leaves the listener waiting: a stray or forged request must not end it before
// the browser's redirect arrives.
bool answer(Pending& p, host::Host* host, std::string_view flow_state) {
  if (p.bytes.size() > kRequestLimit) {
    finish(p, http_answer("400 Bad Request", callback_mismatch_page()));
    return false;
  }
  auto target = request_target(utf8_lossy(p.bytes));
  if (!target || !is_callback_path(*target)) {
    finish(p, kNotFoundResponse);
    return false;
  }
  CallbackValues values = read_callback_query(*target);
  if (!is_flow_state(values.state, flow_state)) {
    finish(p, http_answer("400 Bad Request", callback_mismatch_page()));
    return false;
  }
  finish(p, http_answer("200 OK", callback_page(!values.error.has_value())));
  if (host) {
    host->emit(kCallbackEvent, json{{"code", or_null<json>(values.code)},
                                    {"state", or_null<json>(values.state)},
                                    {"error", or_null<json>(values.error)}});
  }
  return true;
}

enum class Read { Waiting, Done, Callback };

// Takes what arrived; the request is answered once its head is complete, once it is over the
// limit, or once the client closed its side. A failed read closes it unanswered.
Read read_some(Pending& p, host::Host* host, std::string_view flow_state) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(p.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      p.bytes.append(buffer, static_cast<std::size_t>(n));
      if (p.bytes.size() > kRequestLimit || p.bytes.find("\r\n\r\n") != std::string::npos ||
          p.bytes.find("\n\n") != std::string::npos)
        break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Waiting;
    if (n < 0) return Read::Done;
    break;  // the client closed its side: the request is what came
  }
  return answer(p, host, flow_state) ? Read::Callback : Read::Done;
}

int poll_wait_ms(Clock::time_point now, Clock::time_point end, const std::vector<Pending>& pending) {
  auto until = std::min(end, now + kAcceptPoll);
  for (const auto& p : pending) until = std::min(until, p.deadline);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::max<long long>(ms, 1));
}

// Serves every connection at once, each with its own short deadline, so that silent ones
// cannot keep the browser's redirect waiting. Past kMaxPending the oldest goes.
void wait_for_callback(UniqueFd listener, host::Host* host, const std::string& flow_state, LoopbackOptions options,
                       const std::stop_token& stop) {
  const auto end = Clock::now() + options.wait_limit;
  std::vector<Pending> pending;
  std::vector<pollfd> polled;
  while (!stop.stop_requested()) {
    auto now = Clock::now();
    if (now >= end) return;  // no event, nothing logged
    // Silent past the deadline: answered as an empty request is.
    std::erase_if(pending, [&](Pending& p) {
      if (p.deadline > now) return false;
      finish(p, kNotFoundResponse);
      return true;
    });
    polled.assign(1, pollfd{listener.get(), POLLIN, 0});
    for (const auto& p : pending) polled.push_back(pollfd{p.fd.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), poll_wait_ms(now, end, pending)) < 0 && errno != EINTR) {
      log::get(kLoopbackLogTarget)->warn("[oauth] loopback poll error: {}", call_error("poll"));
      return;
    }
    const std::size_t polled_count = pending.size();
    if (polled[0].revents != 0) {
      for (;;) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          if (pending.size() >= kMaxPending) {
            finish(pending.front(), kNotFoundResponse);
            pending.erase(pending.begin());
          }
          pending.push_back(Pending{UniqueFd(fd), {}, Clock::now() + options.read_timeout});
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        if (!accept_error_is_transient(errno)) {
          log::get(kLoopbackLogTarget)->warn("[oauth] loopback accept error: {}", call_error("accept4"));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // short of descriptors: later
        break;
      }
    }
    // Those polled with something to read, and the new ones (their request may be in already).
    const std::size_t old_count = std::min(polled_count, pending.size());
    std::vector<bool> done(pending.size(), false);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (i < old_count && polled[i + 1].revents == 0) continue;
      Read r = read_some(pending[i], host, flow_state);
      if (r == Read::Callback) return;
      done[i] = r == Read::Done;
    }
    std::size_t i = 0;
    std::erase_if(pending, [&](const Pending&) { return done[i++]; });
  }
}

// The listeners' threads, joined when the program's static objects go (a listener notices
// within one poll interval).
threads::ThreadGroup& listener_threads() {
  static threads::ThreadGroup group;
  return group;
}

}  // namespace

Result<LoopbackListener> start_loopback(host::Host* host, std::string state, LoopbackOptions options) {
  if (state.empty()) return fail("The sign-in's state is required.");
  auto bound = sys::listen_loopback(SOMAXCONN);
  if (!bound) return fail("Failed to bind OAuth loopback listener: " + bound.error());
  UniqueFd listener = std::move(*bound);
  auto port = sys::local_port(listener);
  if (!port) return fail("Failed to read OAuth loopback port: " + port.error());
  if (auto configured = sys::set_nonblocking(listener.get()); !configured)
    return fail("Failed to configure OAuth loopback listener: " + configured.error());

  LoopbackListener result{*port, fmt::format("http://127.0.0.1:{}/callback", *port)};
  try {
    listener_threads().start("torvanel-oauth-loopback", [listener = std::move(listener), host, state = std::move(state),
                                                         options](std::stop_token stop) mutable {
      wait_for_callback(std::move(listener), host, state, options, stop);
    });
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to spawn OAuth loopback thread: ") + e.what());
  }
  return result;
}

Result<ordered_json> start_oauth_loopback(const host::Invocation& inv) {
  auto state = TRY(inv.arg<std::string>("state"));
  auto listener = TRY(start_loopback(inv.ctx ? inv.ctx->host : nullptr, std::move(state)));
  return ordered_json{{"port", listener.port}, {"redirect_uri", listener.redirect_uri}};
}

}  // namespace torvanel::oauth
