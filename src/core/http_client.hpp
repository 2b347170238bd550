#pragma once
// One HTTP exchange over libcurl, with the response head and body read by the caller at its
// own pace. Redirects are never followed here: a caller that wants them runs its own loop and
// decides each hop. Nothing is shared between exchanges unless a ConnectionPool is given.
//
// The transfer is driven on the calling thread (one curl multi handle per exchange), so a
// body piece is produced exactly when the caller asks for the next one: no extra thread, no
// buffering beyond what one read of the socket delivers, and dropping the Response aborts
// the transfer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace torvanel::http {

// Connections to `host` at `port` go to these addresses only (no name lookup for it).
struct HostPin {
  std::string host;
  std::uint16_t port = 0;
  std::vector<boost::asio::ip::address> addresses;
};

// Asked for every address just before a socket is opened for it; false refuses the connection.
using ConnectFilter = std::function<bool(const boost::asio::ip::address&)>;

// Connections kept alive between exchanges that share this pool (thread-safe).
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  void* handle() const { return share_; }

 private:
  void* share_ = nullptr;
  struct Locks;
  std::unique_ptr<Locks> locks_;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds total_timeout{0};    // 0: none
  std::chrono::seconds tcp_keepalive{0};         // 0: off
  bool tcp_nodelay = true;
  std::chrono::seconds max_idle_connection_age{0};  // 0: the library's default
  long max_connections = 0;                         // cached connections; 0: default
  std::string user_agent;                           // empty: no User-Agent header
  // A file of CA certificates trusted instead of the system's (a test's own CA); empty: the
  // system's.
  std::string ca_file;
  // Off: proxy settings of the environment (http_proxy, ALL_PROXY ...) are ignored.
  bool use_environment_proxy = false;
  std::vector<HostPin> pins;
  ConnectFilter connect_filter;
  std::shared_ptr<ConnectionPool> pool;
};

struct Header {
  std::string name;  // as the peer wrote it
  std::string value;
};

struct Request {
  std::string method;  // sent exactly as given
  std::string url;     // absolute http or https URL
  std::vector<Header> headers;
  std::optional<std::string> body;
};

// What went wrong with an exchange, in the client's own terms (callers never see libcurl's
// codes).
enum class TransportErrorKind {
  Other,
  Setup,             // the client could not be created or configured
  Policy,            // refused before sending by the caller's rules (a guarded send)
  Interrupted,       // an Interruption, a deadline, or Response::interrupt()
  Resolve,           // the host (or proxy) name did not resolve
  Connect,           // no connection could be made (refused, unreachable, filtered)
  TimedOut,          // a connect or total time limit passed
  Tls,               // the TLS handshake or the peer's certificate failed
  ConnectionClosed,  // the peer closed or reset the connection before the answer was complete
  TooLarge,          // the body went past the reader's byte limit
};

// A failed exchange: its kind, the client's description plus its chain of causes, innermost
// last.
struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Other;
  std::string description;
  std::vector<std::string> causes;
  // Some of the request had gone out on the connection when it failed: the server may have
  // acted on it, so sending it again could make it act twice.
  bool request_sent = false;
  // "<description>: <cause 1>: <cause 2>..."
  std::string full_text() const;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

class Response {
 public:
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const;
  // Headers of the final (non-1xx) head, in arrival order.
  const std::vector<Header>& headers() const;
  // The last value of header `name` (compared without ASCII case), if any.
  std::optional<std::string> header(std::string_view name) const;

  // The next body piece as it came off the connection (after transfer decoding), or nullopt
  // when the body has ended.
  TransportResult<std::optional<std::string>> next_chunk();
  // The rest of the body, read only up to `max_bytes`: a longer body fails with a TooLarge
  // error "the response body is larger than <max_bytes> bytes" as soon as the limit is passed,
  // and the transfer is abandoned, so a peer that never stops sending cannot fill the memory.
  TransportResult<std::string> read_all(std::size_t max_bytes);

  // Makes a pending or later wait end with an error; callable from any thread.
  void interrupt();

  struct Transfer;  // the libcurl side, private to the implementation

 private:
  friend TransportResult<std::unique_ptr<Response>> send(const ClientOptions&, const Request&);
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// Sends the request and waits for the response head.
TransportResult<std::unique_ptr<Response>> send(const ClientOptions& options, const Request& request);

// Lets another thread, or a deadline, end the exchanges a thread runs, including exchanges
// started by code that never hands out its Response (a send that retries). While a
// ScopedInterruption is installed on a thread, every exchange started there is bound to it
// until that exchange ends; a bound exchange that is interrupted, or whose deadline has
// passed, fails its pending and later waits with "the transfer was interrupted", and a new
// exchange fails at once.
class Interruption {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Callable from any thread; a wait in progress ends at once.
  void interrupt();
  bool interrupted() const;
  // Nullopt: no deadline. Moving the deadline earlier wakes waits in progress.
  void set_deadline(std::optional<TimePoint> deadline);
  bool deadline_passed() const;
  // True once interrupted or past the deadline.
  bool stop_requested() const;
  // How long a wait may last before the deadline (nullopt: no deadline).
  std::optional<std::chrono::milliseconds> time_left() const;

  // Bookkeeping of the exchanges bound to this interruption (their curl multi handles).
  void bind(void* multi);
  void unbind(void* multi);

 private:
  std::atomic<bool> interrupted_{false};
  std::atomic<std::int64_t> deadline_ns_;
  mutable std::mutex mutex_;
  std::vector<void*> bound_;
};

// Installs `interruption` for the exchanges the calling thread starts during its lifetime,
// restoring the previous one afterwards.
class ScopedInterruption {
 public:
  explicit ScopedInterruption(std::shared_ptr<Interruption> interruption);
  ~ScopedInterruption();
  ScopedInterruption(const ScopedInterruption&) = delete;
  ScopedInterruption& operator=(const ScopedInterruption&) = delete;

 private:
  std::shared_ptr<Interruption> previous_;
};

// The standard reason phrase of an HTTP status code, or "" when it has none.
std::string_view reason_phrase(int status);

}  // namespace torvanel::http
