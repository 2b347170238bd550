/*
 * Callers on other threads queue commands in the inbox under `mutex` and post `pump` to the
 * io_context; from there the connection's thread does the work. `pump` sends one command,
 * `on_read` and `on_text` match the answer by id, and `settle` fulfils the promise the caller
 * waits on. `connect` runs the handshake on the calling thread first, and only then starts the
 * thread. `shutdown` posts `begin_close`, which drops the work guard so that `run` can return and
 * the thread can be joined.
 */
#include "modules/browser/cdp.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/threads.hpp"

namespace torvanel::browser {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Screenshots of long pages arrive as one text message of tens of MB.
constexpr std::size_t kMessageMax = 256u * 1024 * 1024;
constexpr auto kWriteLimit = std::chrono::seconds(10);
constexpr auto kCloseLimit = std::chrono::seconds(1);
// How much longer than its own time-out a caller waits for the thread's answer.
constexpr auto kCallerGrace = std::chrono::seconds(5);

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

using Reply = std::promise<Result<json>>;

// `call` moves its only reference to the reply in here, so destroying a Command unanswered breaks
// the promise and wakes the caller.
struct Command {
  std::string method;
  std::optional<std::string> session_id;
  std::chrono::milliseconds timeout;
  json params;
  std::shared_ptr<Reply> reply;
};

}  // namespace

// Everything below runs on the connection's thread, except the inbox (guarded by `mutex`),
// which callers fill.
struct CdpClient::Impl {
  explicit Impl(std::chrono::milliseconds clamp_limit) : clamp(clamp_limit) {}

  struct Current {
    std::uint64_t id;
    std::string method;
    std::shared_ptr<Reply> reply;
  };

  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  asio::steady_timer deadline{io};
  asio::steady_timer write_deadline{io};
  std::chrono::milliseconds clamp;
  std::optional<Current> current;
  CdpClient::RequestObserver observer;  // under mutex
  // A member because async_write only refers to the bytes; `pump` starts nothing while `writing`
  // is set, so they stay unchanged until the write ends.
  std::string frame;                    // the request being written
  std::uint64_t next_id = 1;
  // Once false, the thread keeps running and `pump` refuses each queued command.
  bool open = true;
  bool reading = false;
  bool writing = false;
  bool closing = false;

  std::mutex mutex;
  std::deque<Command> inbox;
  // Cleared by `shutdown` and also when the loop ends by itself, so nothing is queued that no
  // thread would take.
  bool accepting = true;
  bool shutdown_requested = false;

  // Keeps `io.run()` from returning while no operation is pending, as before the first command.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::jthread thread;  // last: joined before the rest goes

  void run() {
    try {
      io.run();
    } catch (...) {
      // A handler threw (out of memory, say): the connection is unusable from here on.
    }
    // Declared outside the lock, so the promises break after the mutex is released.
    std::deque<Command> dropped;  // their callers see the channel closed
    {
      std::lock_guard lock(mutex);
      accepting = false;
      dropped.swap(inbox);
    }
    current.reset();
  }

  // The pending request is cleared before the promise is set. Error texts that use
  // `current->method` must therefore be built before the call, as the callers do.
  void settle(Result<json> answer) {
    if (!current) return;
    auto reply = std::move(current->reply);
    current.reset();
    deadline.cancel();
    reply->set_value(std::move(answer));
  }

  // Closing also ends the socket's pending operations: their handlers still run, with an error,
  // and clear their flags.
  void close_socket() {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }

  // Marks the connection unusable, answering the pending request with `message`.
  void lose(const std::string& message) {
    // The first cause wins: errors that follow from closing the socket change nothing.
    if (!open) return;
    open = false;
    if (current) settle(fail(fmt::format("CDP {}: {}", current->method, message)));
  }

  // Starts the next command once the current one is settled (and its write is done).
  void pump() {
    // Loops only to refuse commands on a lost connection; after a `send`, `current` is set and the
    // loop ends.
    while (!current && !writing && !closing) {
      Command cmd;
      {
        std::lock_guard lock(mutex);
        if (inbox.empty()) return;
        cmd = std::move(inbox.front());
        inbox.pop_front();
      }
      const std::uint64_t id = next_id++;
      if (!open) {
        cmd.reply->set_value(fail("CDP: connection is closed"));
        continue;
      }
      send(id, std::move(cmd));
    }
  }

  void send(std::uint64_t id, Command cmd) {
    // With the default clamp of 40 s, a time-out of 60 s becomes 40 s and a negative one 0. The
    // clamp itself must not be negative.
    const auto clamped = std::clamp(cmd.timeout, std::chrono::milliseconds(0), clamp);
    json request{{"id", id}, {"method", cmd.method}, {"params", std::move(cmd.params)}};
    if (cmd.session_id) request["sessionId"] = *cmd.session_id;
    frame = dump_json(request);
    current = Current{id, std::move(cmd.method), std::move(cmd.reply)};

    // The deadline counts from the sending, whatever arrives meanwhile.
    deadline.expires_after(clamped);
    deadline.async_wait([this, id, clamped](const error_code& ec) {
      // Cancelling cannot recall a handler already queued. If request 7 is answered just as its
      // timer fires, this may run while 8 is pending, and the id check leaves 8 alone.
      if (ec || !current || current->id != id) return;
      settle(fail(fmt::format("CDP {}: timed out after {:.1f}s", current->method,
                              std::chrono::duration<double>(clamped).count())));
      // Does nothing if the write is still under way; the write's own handler pumps again.
      pump();
    });

    writing = true;
    ws.text(true);
    write_deadline.expires_after(kWriteLimit);
    write_deadline.async_wait([this](const error_code& ec) {
      if (ec || !writing) return;
      // Closing the socket makes the pending write finish with an error, and its handler then
      // clears `writing`.
      lose("send failed: timed out");
      close_socket();
    });
    ws.async_write(asio::buffer(frame), [this](const error_code& ec, std::size_t) {
      // The answer can be handled before this handler runs; the next command then waits for the
      // `pump` below.
      writing = false;
      write_deadline.cancel();
      if (closing) return;
      if (ec) {
        lose("send failed: " + error_text(ec));
        close_socket();
      }
      pump();
    });
    read_next();
  }

  void read_next() {
    // Beast allows one read at a time. The first `send` starts reading, and `on_read` renews it
    // after each message.
    if (reading || !open || closing) return;
    reading = true;
    ws.async_read(buffer, [this](const error_code& ec, std::size_t) { on_read(ec); });
  }

  void on_read(const error_code& ec) {
    reading = false;
    if (closing) return;
    if (ec == websocket::error::closed) {
      const auto& reason = ws.reason().reason;
      const std::string why(reason.data(), reason.size());
      lose(why.empty() ? "connection closed by peer" : "connection closed by peer (" + why + ")");
      close_socket();
    } else if (ec) {
      lose(error_text(ec));
      close_socket();
    } else {
      // flat_buffer holds the message in one contiguous piece, so a view is enough. Consume only
      // after `on_text`, and always, or the next message would be appended to this one.
      if (ws.got_text()) on_text(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      buffer.consume(buffer.size());
      read_next();
    }
    pump();
  }

  // Settles the pending request when `text` is its answer; events, late answers to requests
  // that timed out and anything unreadable are dropped.
  void on_text(std::string_view text) {
    // With no request pending, messages are skipped without the cost of parsing them.
    if (!current) return;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    const json& msg = *parsed;
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() != current->id) return;
    if (auto error = msg.find("error"); error != msg.end()) {
      std::string text_of = "unknown CDP error";
      if (error->is_object())
        if (auto m = error->find("message"); m != error->end() && m->is_string()) text_of = m->get<std::string>();
      settle(fail(fmt::format("CDP {}: {}", current->method, text_of)));
      return;
    }
    auto result = msg.find("result");
    settle(result == msg.end() ? json::object() : std::move(*result));
  }

  void begin_close() {
    closing = true;
    // Dropping the reply unanswered makes the waiting `call` report a closed channel.
    current.reset();
    deadline.cancel();
    work.reset();
    // A close frame counts as a write and may not overlap another, so during a write the socket is
    // simply closed.
    if (open && !writing) {
      open = false;
      write_deadline.expires_after(kCloseLimit);
      // A peer that does not finish the close within 1 s is cut off, so the join in the destructor
      // is not held up.
      write_deadline.async_wait([this](const error_code& ec) {
        if (!ec) close_socket();
      });
      ws.async_close(websocket::close_code::none, [this](const error_code&) {
        write_deadline.cancel();
        close_socket();
      });
    } else {
      write_deadline.cancel();
      close_socket();
    }
  }
};

CdpClient::CdpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// `run` ignores the jthread's stop request, so joining without `shutdown` could wait forever.
CdpClient::~CdpClient() { shutdown(); }

Result<std::unique_ptr<CdpClient>> CdpClient::connect(std::uint16_t port, std::string_view path, CdpOptions options) {
  auto impl = std::make_unique<Impl>(options.clamp);
  auto& socket = beast::get_lowest_layer(impl->ws);
  error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return fail("browser: CDP TCP connect failed: " + error_text(ec));
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) {
    impl->close_socket();
    return fail("browser: TCP_NODELAY failed: " + error_text(ec));
  }
  impl->ws.read_message_max(kMessageMax);

  // The handshake is bounded like a request. Beast sends no Origin header, which the browser
  // would check against its allowed origins.
  bool timed_out = false;
  // Counts as a failure until the handshake handler reports.
  error_code handshake_ec = asio::error::would_block;
  impl->deadline.expires_after(impl->clamp);
  impl->deadline.async_wait([&](const error_code& e) {
    if (e) return;
    timed_out = true;
    impl->close_socket();
  });
  impl->ws.async_handshake(fmt::format("127.0.0.1:{}", port), std::string(path), [&](const error_code& e) {
    handshake_ec = e;
    // Lets `io.run()` return now instead of when the timer expires.
    impl->deadline.cancel();
  });
  // Without a work guard this returns once both handlers have run, so their references to locals
  // stay valid. The context is then stopped and needs `restart` before the thread can run it.
  impl->io.run();
  impl->io.restart();
  if (handshake_ec)
    return fail("CDP websocket handshake failed: " + (timed_out ? std::string("timed out") : error_text(handshake_ec)));

  // Must precede the thread, whose `run` would otherwise find no work and return at once.
  impl->work.emplace(asio::make_work_guard(impl->io));
  try {
    impl->thread = threads::start("torvanel-cdp", [p = impl.get()](std::stop_token) { p->run(); });
  } catch (const std::system_error& e) {
    impl->close_socket();
    return fail(fmt::format("failed to spawn CDP thread: {}", e.what()));
  }
  return std::unique_ptr<CdpClient>(new CdpClient(std::move(impl)));
}

Result<json> CdpClient::call(std::string_view method, const json& params, const std::optional<std::string>& session_id,
                             std::chrono::milliseconds timeout) {
  auto reply = std::make_shared<Reply>();
  auto answer = reply->get_future();
  {
    std::lock_guard lock(impl_->mutex);
    // Runs with the mutex held, so an observer that calls back into this client would deadlock.
    if (impl_->observer) impl_->observer(method, params);
    if (!impl_->accepting) return fail("CDP: connection is closed");
    impl_->inbox.push_back(Command{std::string(method), session_id, timeout, params, std::move(reply)});
  }
  asio::post(impl_->io, [p = impl_.get()] { p->pump(); });
  // Time spent in the queue counts here, but not towards the thread's deadline. A caller that
  // gives up does not withdraw its command.
  if (answer.wait_for(std::max(timeout, std::chrono::milliseconds(0)) + kCallerGrace) != std::future_status::ready)
    return fail(fmt::format("CDP {}: timed out waiting on channel", method));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(fmt::format("CDP {}: channel is empty and sending half is closed", method));
  }
}

void CdpClient::set_request_observer(RequestObserver observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void CdpClient::shutdown() {
  std::deque<Command> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shutdown_requested) return;
    impl_->shutdown_requested = true;
    impl_->accepting = false;
    dropped.swap(impl_->inbox);
  }
  // The raw pointer stays valid because the Impl's destruction joins the thread first.
  asio::post(impl_->io, [p = impl_.get()] { p->begin_close(); });
}

}  // namespace torvanel::browser
