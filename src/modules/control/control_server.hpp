#pragma once
// The control server: an HTTP/1.1 listener on the loopback address that answers one request
// per connection. The health check and the status page need no token; everything else needs
// the bearer token of the token file and goes to the router (route_control_request), which
// may keep the connection for an event stream. The open routes and a request without the
// token are answered as soon as the head is in, before any body is read.
//
// Threads: two "torvanel-control" threads run the server's io_context: the accept loop and
// every connection, each connection a coroutine on a strand of its own, so a connection that
// waits (for its request, or on an event stream) holds no thread. A route's work runs on the
// shared run time's blocking pool. The listener accepts through a full descriptor table (it
// waits and accepts again) and keeps at most a cap of connections open, streams included:
// the newest past it is answered 503 and closed. The server owns its connections: stop()
// closes the listener, ends every connection and stream, and joins its threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/listen_limits.hpp"
#include "core/result.hpp"
#include "core/subscriber_hub.hpp"
#include "core/threads.hpp"
#include "modules/control/control_request.hpp"
#include "modules/control/control_work.hpp"

namespace torvanel::host {
struct AppContext;
}
namespace torvanel::harness {
struct HarnessState;
}

namespace torvanel::control {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

inline constexpr std::uint16_t kDefaultControlPort = 47831;
inline constexpr std::string_view kBindVariable = "TORVANEL_CONTROL_BIND";
inline constexpr std::string_view kAcceptThreadName = "torvanel-control";
inline constexpr std::string_view kControlLogTarget = "torvanel_lib::modules::control";
inline constexpr std::string_view kStatusPageCsp =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'";

// The waits of the server, injectable for tests.
struct ControlTimings {
  std::chrono::milliseconds read_timeout{10'000};  // the whole request, head and body
  std::chrono::milliseconds send_timeout{30'000};  // each answer or stream write
  std::chrono::milliseconds stream_poll{1'000};    // a stream looks at the server at least this often
  std::chrono::milliseconds keepalive_after{15'000};
  std::size_t stream_queue_cap = 10'000;  // events a stream may have waiting before it is ended
};

struct ControlServerOptions {
  std::uint16_t port = kDefaultControlPort;  // a free port when it is taken
  ControlTimings timings;
  std::size_t max_connections = 0;  // open at once; 0: from the descriptor limit (listener_connection_cap)
};

// Where the server listens. Only loopback addresses are honoured: this build serves no TLS, so
// the token would cross the network in clear. `refused` says what was asked instead.
struct BindChoice {
  asio::ip::address address;
  std::optional<std::string> refused;
};
// `variable`: the value of TORVANEL_CONTROL_BIND (trimmed, an IPv4 or IPv6 address; a valid one
// overrides bindLan), or none.
BindChoice choose_bind_address(std::optional<std::string_view> variable, bool bind_lan);

// "http://127.0.0.1:47831", "http://[::1]:47831"; 0.0.0.0 reads as 127.0.0.1.
std::string control_base_url(const tcp::endpoint& addr);
// "127.0.0.1:47831", "[::1]:47831".
std::string socket_address_text(const tcp::endpoint& addr);

// What the listener and every connection share.
struct ControlServerContext {
  host::AppContext* app = nullptr;
  // The harness as it was when the server started (journal, running turns); none without one.
  std::shared_ptr<harness::HarnessState> harness;
  std::shared_ptr<SubscriberHub> hub = std::make_shared<SubscriberHub>();
  // Runs the turns and jobs the routes start (the registered state's, shared by every server).
  std::shared_ptr<ControlWork> work;
  ControlTimings timings;
  std::atomic<bool> stop{false};
  // Raised on stop and on every token rotation: open streams end when it changes.
  std::atomic<std::uint64_t> epoch{0};
  // Routes' work on the blocking pool until it has let go of its connection's executor: the
  // server's io_context may not go before.
  InFlight route_work;

  std::string current_token() const;
  void set_token(std::string token);

 private:
  mutable std::mutex token_mutex_;
  std::string token_;
};

class StreamQueue;

using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;

// One accepted connection, served on its own strand; it holds its place under the cap.
// Owned by its serving coroutine through a shared pointer; work posted for it from other
// threads (a stream's overflow) holds it weakly, as it may end first.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  ControlConnection(tcp::socket socket, std::shared_ptr<ControlServerContext> context, ConnectionSlots::Slot slot);

  beast::tcp_stream& stream() { return stream_; }
  ControlServerContext& context() { return *context_; }
  const std::shared_ptr<ControlServerContext>& shared_context() const { return context_; }
  // The stream's timer (the live loop waits on it; a wake cancels the wait).
  asio::steady_timer& timer() { return timer_; }
  bool aborted() const { return aborted_; }

  // Writes bytes under the send time-out; the error text on failure.
  asio::awaitable<Status> send(std::string bytes);
  // "HTTP/1.1 <status> <reason>", then content-type, content-length, the `extra` headers and
  // "connection: close", then the body.
  asio::awaitable<Status> write_response(unsigned status, std::string_view content_type, std::string body,
                                         HeaderList extra);
  // The body as compact JSON, content-type application/json.
  asio::awaitable<Status> write_json_response(unsigned status, const json& body);

  // The event stream this connection serves, so that it is unregistered however the
  // connection ends.
  void attach_stream(std::uint64_t id, std::shared_ptr<StreamQueue> queue);
  void detach_stream();
  // On the connection's strand: ends everything now (the server is stopping, or the stream's
  // queue overflowed).
  void abort();

 private:
  beast::tcp_stream stream_;
  std::shared_ptr<ControlServerContext> context_;
  asio::steady_timer timer_;
  bool aborted_ = false;
  std::uint64_t stream_id_ = 0;
  std::shared_ptr<StreamQueue> stream_queue_;
  ConnectionSlots::Slot slot_;
};

// What the router tells the connection to answer.
struct RouteOutcome {
  enum class Kind { Handled, NotFound, BadRequest } kind = Kind::NotFound;
  std::string message;  // BadRequest
};

// Authenticated requests other than the health check and the status page.
asio::awaitable<RouteOutcome> route_control_request(ControlConnection& connection, const ControlRequest& request);

class ControlServer {
 public:
  // Chooses the address (warning once when one was refused), binds `options.port` with
  // SO_REUSEADDR (a free port when that fails), prepares the token and starts the listener.
  static Result<std::shared_ptr<ControlServer>> start(host::AppContext* app, bool bind_lan,
                                                      const ControlServerOptions& options);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Closes the listener (its port is free when this returns), ends every open connection and
  // stream, and joins their threads. Idempotent.
  void stop();

  const tcp::endpoint& addr() const { return addr_; }
  std::string token() const { return context_->current_token(); }
  // The new token holds from the next request on; open streams end.
  void replace_token(std::string token);
  const std::shared_ptr<SubscriberHub>& hub() const { return context_->hub; }
  std::size_t subscriber_count() const { return context_->hub->size(); }

 private:
  ControlServer(std::shared_ptr<ControlServerContext> context, std::size_t max_connections);
  asio::awaitable<void> accept_loop();
  // Serves one connection to its end and forgets it.
  asio::awaitable<void> serve(std::shared_ptr<ControlConnection> connection, std::uint64_t id);

  std::shared_ptr<ControlServerContext> context_;
  asio::io_context io_;
  // The listener and its back-off timer, used only on this strand.
  asio::strand<asio::io_context::executor_type> accept_strand_{asio::make_strand(io_)};
  tcp::acceptor acceptor_{accept_strand_};
  asio::steady_timer backoff_{accept_strand_};
  tcp::endpoint addr_;
  ConnectionSlots slots_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
  // The connections being served, so that stop() ends them and waits for them.
  std::mutex open_mutex_;
  std::condition_variable open_changed_;
  std::map<std::uint64_t, std::shared_ptr<ControlConnection>> open_;
  std::uint64_t next_connection_ = 0;
  std::vector<std::jthread> io_threads_;
};

// The registered state: the running server, or none.
struct ControlState {
  static constexpr std::string_view kStateName = "ControlState";

  std::shared_ptr<ControlServer> current() const {
    std::lock_guard lock(mutex);
    return server;
  }

  mutable std::mutex mutex;  // held only to take, read or store the handle
  std::shared_ptr<ControlServer> server;
  // How control_configure starts a server (the start-up's port, the test's timings).
  ControlServerOptions options;
  // The remote prompts and jobs every server of this state starts.
  std::shared_ptr<ControlWork> work = std::make_shared<ControlWork>();
  // One reconfiguration at a time.
  std::mutex configure_mutex;
};

}  // namespace torvanel::control
