/*
 * Sends HTTP requests through libcurl and hands the response back as a stream. send fills a
 * Transfer with the request, drives it until the final response head is in, and passes it to a
 * Response, whose next_chunk drives it further for each piece of body. The network moves only
 * while a caller is inside one of these calls; libcurl's callbacks run there too and leave their
 * results in the Transfer. Another thread can stop the work through Response::interrupt or an
 * Interruption, which set a flag and then wake the sleeping poll.
 */
#include "core/http_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/result.hpp"
#include "core/text.hpp"

namespace torvanel::http {

namespace {

void global_init() {
  // Both the pool's constructor and send come through here, so whichever runs first initialises
  // libcurl, and a thread arriving meanwhile waits until that is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<boost::asio::ip::address> sockaddr_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    // address_v4 takes its number in host byte order, hence ntohl; the IPv6 bytes below are copied
    // in network order, as address_v6 expects them.
    return boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
    return boost::asio::ip::address_v6(bytes, in6->sin6_scope_id);
  }
  // Neither IPv4 nor IPv6. on_open_socket treats this as a refusal when a filter is set.
  return std::nullopt;
}

// Set by ScopedInterruption and read by send on the same thread. send copies the pointer into the
// transfer, so a response read after the scope has ended still obeys it.
thread_local std::shared_ptr<Interruption> current_interruption;

std::int64_t steady_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The largest value stands for "none", so that in set_deadline lifting a deadline compares as
// moving it later and wakes nobody.
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Builds one CURLOPT_RESOLVE entry, "host:port:address,address". IPv6 addresses go in brackets,
// because their own colons would otherwise blur with the separators.
std::string pin_entry(const HostPin& pin) {
  std::string entry = fmt::format("{}:{}:", pin.host, pin.port);
  for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
    if (i) entry += ',';
    const auto& a = pin.addresses[i];
    entry += a.is_v6() ? fmt::format("[{}]", a.to_string()) : a.to_string();
  }
  return entry;
}

}  // namespace

// ---- ConnectionPool ---------------------------------------------------------------------------

struct ConnectionPool::Locks {
  // One mutex for each kind of shared data, indexed by the curl_lock_data value libcurl passes to
  // the callbacks, so work on one kind does not hold up another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

ConnectionPool::ConnectionPool() : locks_(std::make_unique<Locks>()) {
  global_init();
  CURLSH* share = curl_share_init();
  share_ = share;
  // The lock callbacks get this pointer back as their last argument, so it is set before anything
  // is shared.
  curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get());
  curl_share_setopt(
      share, CURLSHOPT_LOCKFUNC,
      +[](CURL*, curl_lock_data data, curl_lock_access, void* p) { static_cast<Locks*>(p)->mutexes[data].lock(); });
  curl_share_setopt(
      share, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data data, void* p) { static_cast<Locks*>(p)->mutexes[data].unlock(); });
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Runs before the members are destroyed, so the mutexes still exist if libcurl locks during the
// cleanup. Transfers keep only the raw share handle, so the pool has to outlive them.
ConnectionPool::~ConnectionPool() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

// ---- TransportError ---------------------------------------------------------------------------

namespace {

// Sorts libcurl's codes into the few kinds callers tell apart; a code not listed becomes Other. A
// stop made in on_body arrives as a write error, which would land there too, so drive checks
// aborted_by_us before it asks for a kind.
TransportErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return TransportErrorKind::Setup;
    case CURLE_ABORTED_BY_CALLBACK: return TransportErrorKind::Interrupted;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT: return TransportErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return TransportErrorKind::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return TransportErrorKind::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return TransportErrorKind::ConnectionClosed;
    default: return TransportErrorKind::Other;
  }
}

TransportError interrupted_error() {
  return TransportError{TransportErrorKind::Interrupted, "the transfer was interrupted", {}};
}

}  // namespace

// Joins the description and its causes in order: "a" with causes "b" and "c" gives "a: b: c".
std::string TransportError::full_text() const {
  std::string text = description;
  for (const auto& cause : causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

// ---- The transfer -----------------------------------------------------------------------------

struct Response::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::string body;  // kept alive for the whole transfer
  ConnectFilter connect_filter;
  std::string refused_address;  // set when connect_filter refused an address

  // Head being read, and the final one.
  std::vector<Header> pending_headers;
  std::vector<Header> headers;
  int status = 0;
  bool head_done = false;

  // Body pieces received but not yet handed out, oldest first. They may outlast the transfer
  // itself, so next_chunk empties this before it looks at failure.
  std::deque<std::string> pieces;
  // Set on success and on failure alike; failure tells the two apart. Once set, drive returns
  // without touching libcurl again.
  bool finished = false;
  std::optional<TransportError> failure;
  // Atomic because Response::interrupt may set it from another thread. aborted_by_us needs no such
  // care: it is written and read by the driving thread, in drive and the callbacks it runs.
  std::atomic<bool> interrupted{false};
  bool aborted_by_us = false;
  std::shared_ptr<Interruption> interruption;  // the sending thread's, if it had one

  ~Transfer() {
    // Unbinding comes first: it waits for a wake-up in progress and prevents later ones, so no
    // other thread touches the multi handle while it is freed. The header and resolve lists go
    // last, since libcurl uses them without copying.
    if (interruption && multi) interruption->unbind(multi);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  TransportError error_for(CURLcode code) const {
    TransportError e;
    e.kind = kind_of(code);
    e.description = curl_easy_strerror(code);
    std::string detail(error_buffer.data());
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    // The buffer often holds a more exact message than the general text for the code. It is added
    // only when it says something different, so full_text does not repeat itself.
    if (!detail.empty() && detail != e.description) e.causes.push_back(detail);
    if (!refused_address.empty())
      e.causes.push_back(fmt::format("connection to {} refused by the address policy", refused_address));
    long os_errno = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
      e.causes.push_back(os_error_text(static_cast<int>(os_errno)));
    return e;
  }

  void on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A status line starts a new head, so anything gathered for an earlier one is dropped.
      pending_headers.clear();
      return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      // The blank line ends a head, but an interim one is thrown away and reading goes on: 103
      // followed by 200 leaves only the headers of the 200. 101 counts as final because no other
      // head follows it.
      if (code >= 200 || code == 101 || code == 0) {
        status = static_cast<int>(code);
        headers = std::move(pending_headers);
        head_done = true;
      }
      pending_headers.clear();
      return;
    }
    // A line starting with a blank continues the previous header's value: "a" followed by "  b"
    // becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !pending_headers.empty()) {
      auto& value = pending_headers.back().value;
      value += ' ';
      value += trim_ows(line);
      return;
    }
    auto colon = line.find(':');
    // A line without a colon is ignored. Otherwise the first colon splits it, so a value may
    // contain more of them.
    if (colon == std::string_view::npos) return;
    pending_headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }

  static std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  bool stop_requested() const { return interrupted || (interruption && interruption->stop_requested()); }

  // How long one poll may sleep: a second, or less when a deadline comes sooner.
  int poll_timeout_ms() const {
    constexpr int kMaxPollMs = 1000;
    if (!interruption) return kMaxPollMs;
    auto left = interruption->time_left();
    if (!left) return kMaxPollMs;
    // time_left rounds down, so one millisecond is added: with 250.6 ms left the poll sleeps 251
    // ms and wakes after the deadline. With 0.4 ms left it sleeps 1 ms, where a timeout of 0 would
    // spin.
    return static_cast<int>(std::clamp<std::int64_t>(left->count() + 1, 0, kMaxPollMs));
  }

  // Drives the transfer until `ready` holds, the transfer ends, or it is interrupted.
  template <class Ready>
  void drive(Ready ready) {
    // Tested before any work, so a call that already has what it needs, such as a queued piece,
    // returns without touching the network.
    while (!ready() && !finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        fail_with(TransportError{TransportErrorKind::Setup, curl_multi_strerror(mc), {}});
        return;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURLcode code = msg->data.result;
        if (code == CURLE_OK) {
          // A response without a final blank header line (HTTP/0.9 style) still has a head.
          if (!head_done) {
            long rc = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &rc);
            status = static_cast<int>(rc);
            headers = std::move(pending_headers);
            head_done = true;
          }
          finished = true;
        } else if (aborted_by_us) {
          // The code only says that a callback stopped the transfer; the flag says the stop was
          // asked for, so it is reported as Interrupted whichever callback it was.
          fail_with(interrupted_error());
        } else {
          fail_with(error_for(code));
        }
      }
      // Checked before the stop request, so data that arrived in this round is still delivered and
      // the interruption shows on a later call.
      if (ready() || finished) return;
      if (stop_requested()) {
        aborted_by_us = true;
        fail_with(interrupted_error());
        return;
      }
      // An interruption landing between the check above and this call is not lost:
      // curl_multi_wakeup makes the next poll return at once.
      curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(), nullptr);
    }
  }

  // True once any byte of the request (its head or its body) was handed to the connection.
  bool request_went_out() const {
    long head_bytes = 0;
    curl_off_t body_bytes = 0;
    return (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &head_bytes) == CURLE_OK && head_bytes > 0) ||
           (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &body_bytes) == CURLE_OK && body_bytes > 0);
  }

  void fail_with(TransportError e) {
    // The easy handle still holds the byte counts here, so they are read now. A flag already set
    // in the error stays set.
    e.request_sent = e.request_sent || request_went_out();
    failure = std::move(e);
    finished = true;
  }
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* p) {
  static_cast<Response::Transfer*>(p)->on_header_line(std::string_view(data, size * count));
  // libcurl takes any other count as a failed write and ends the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Response::Transfer*>(p);
  if (t->stop_requested()) {
    t->aborted_by_us = true;
    // Taking fewer bytes than offered makes libcurl end the transfer; the flag lets drive report
    // it as an interruption.
    return 0;
  }
  // Copied, because libcurl reuses its buffer after the callback. Empty deliveries are skipped, so
  // each queued piece has at least one byte.
  if (size * count > 0) t->pieces.emplace_back(data, size * count);
  return size * count;
}

// libcurl also calls this when no body data arrives, so a stop is noticed while connecting or
// waiting as well. A non-zero result aborts the transfer.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Response::Transfer*>(p);
  if (t->stop_requested()) {
    t->aborted_by_us = true;
    return 1;
  }
  return 0;
}

curl_socket_t on_open_socket(void* p, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Response::Transfer*>(p);
  if (t->connect_filter) {
    // This is the address about to be connected to, after name lookup, so the filter judges the
    // real target and not the host name.
    auto ip = sockaddr_address(&address->addr);
    if (!ip || !t->connect_filter(*ip)) {
      t->refused_address = ip ? ip->to_string() : std::string("an address of an unknown family");
      // Fails this connection attempt only, and libcurl may go on to the host's next address. The
      // address is kept so that error_for can name it as a cause.
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

bool has_header(const Request& request, std::string_view name) {
  for (const auto& h : request.headers)
    if (ascii_iequals(h.name, name)) return true;
  return false;
}

}  // namespace

// ---- Response ---------------------------------------------------------------------------------

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;

int Response::status() const { return transfer_->status; }
const std::vector<Header>& Response::headers() const { return transfer_->headers; }

// When a header is repeated, the last value wins; headers() keeps them all, in order of arrival.
std::optional<std::string> Response::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& h : transfer_->headers)
    if (ascii_iequals(h.name, name)) found = h.value;
  return found;
}

// Gives the oldest queued piece, driving the transfer when none is waiting. Pieces received before
// a failure come out first, then the error; an empty optional marks the end of a complete body.
// Calls after the end give the same answer again.
TransportResult<std::optional<std::string>> Response::next_chunk() {
  Transfer& t = *transfer_;
  t.drive([&] { return !t.pieces.empty(); });
  if (!t.pieces.empty()) {
    std::string piece = std::move(t.pieces.front());
    t.pieces.pop_front();
    return piece;
  }
  if (t.failure) return std::unexpected(*t.failure);
  return std::optional<std::string>{};
}

TransportResult<std::string> Response::read_all(std::size_t max_bytes) {
  std::string all;
  for (;;) {
    auto piece = next_chunk();
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return all;
    // Written as a subtraction so that the sum cannot overflow; all never exceeds max_bytes, so
    // the difference cannot wrap either. With a limit of 10 and 8 bytes read, a piece of 2 fits
    // and a piece of 3 fails.
    if ((*piece)->size() > max_bytes - all.size())
      return std::unexpected(TransportError{
          TransportErrorKind::TooLarge, fmt::format("the response body is larger than {} bytes", max_bytes), {}});
    all += **piece;
  }
}

void Response::interrupt() {
  // The flag is set before the wake-up, so the woken drive loop sees it. The Response must stay
  // alive until this call returns.
  transfer_->interrupted = true;
  curl_multi_wakeup(transfer_->multi);
}

// ---- send -------------------------------------------------------------------------------------

TransportResult<std::unique_ptr<Response>> send(const ClientOptions& options, const Request& request) {
  global_init();
  // Owns every handle and list from here on, so each early return below releases what was made so
  // far.
  auto t = std::make_unique<Response::Transfer>();
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy)
    return std::unexpected(TransportError{TransportErrorKind::Setup, "cannot create an HTTP client", {}});
  CURL* e = t->easy;
  if (current_interruption) {
    t->interruption = current_interruption;
    // Bound first, checked second: an interrupt before the binding is seen by the check, and one
    // after it finds this handle in the list and wakes it.
    t->interruption->bind(t->multi);
    if (t->interruption->stop_requested()) return std::unexpected(interrupted_error());
  }

  // libcurl keeps the bare pointer, as it does for the callback data below. Both point into the
  // heap-allocated Transfer, whose address stays the same when its owner changes.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer.data());
  // Keeps libcurl from using signals for timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as an ordinary response, with its 3xx status and headers.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // on_progress is called only when progress reporting is switched on, and it is off by default.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  if (!options.use_environment_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Covers the whole transfer, including the time a caller spends between two next_chunk calls.
  // For this and the other timeouts here, zero or less leaves libcurl's default.
  if (options.total_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  if (options.tcp_keepalive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive.count()));
  }
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, options.tcp_nodelay ? 1L : 0L);
  if (options.max_idle_connection_age.count() > 0)
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle_connection_age.count()));
  if (options.max_connections > 0) curl_easy_setopt(e, CURLOPT_MAXCONNECTS, options.max_connections);
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.pool) curl_easy_setopt(e, CURLOPT_SHARE, options.pool->handle());
  if (options.connect_filter) {
    t->connect_filter = options.connect_filter;
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  }
  for (const auto& pin : options.pins) {
    // A pin without addresses is passed over, so that host is looked up in the usual way.
    if (pin.addresses.empty()) continue;
    t->resolve_list = curl_slist_append(t->resolve_list, pin_entry(pin).c_str());
  }
  if (t->resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);

  // Method and body, exactly as given.
  if (request.method == "HEAD") {
    // Tells libcurl that no body will follow. Setting only the method word to HEAD would leave it
    // waiting for the bytes announced in Content-Length.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // CURLOPT_POSTFIELDS does not copy, so the body is kept in the Transfer. The size is given
    // explicitly because the body may contain zero bytes.
    t->body = *request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  }

  for (const auto& h : request.headers) {
    // "Name;" is libcurl's way of writing a header with an empty value. "Name:" would remove the
    // header instead, which is what the lines after this loop rely on.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // libcurl would add these on its own (Accept always, the others for a body); the caller's
  // request goes out as written.
  if (!has_header(request, "expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (!has_header(request, "accept")) t->header_list = curl_slist_append(t->header_list, "Accept:");
  if (request.body && !has_header(request, "content-type"))
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  curl_multi_add_handle(t->multi, e);
  Response::Transfer& tr = *t;
  // Body bytes that arrive along with the head are queued in pieces and wait for the first
  // next_chunk.
  tr.drive([&] { return tr.head_done; });
  // A complete head counts even if the transfer failed right after it; that failure then comes out
  // of next_chunk.
  if (!tr.head_done) {
    if (tr.failure) return std::unexpected(*tr.failure);
    return std::unexpected(TransportError{
        TransportErrorKind::ConnectionClosed, "the response ended before its head", {}, tr.request_went_out()});
  }
  return std::unique_ptr<Response>(new Response(std::move(t)));
}

// ---- Interruption -----------------------------------------------------------------------------

Interruption::Interruption() : deadline_ns_(kNoDeadline) {}
Interruption::~Interruption() = default;

void Interruption::interrupt() {
  interrupted_ = true;
  // The lock keeps unbind waiting, and with it the Transfer's destructor, so every handle in the
  // list is alive while it is woken.
  std::lock_guard lock(mutex_);
  for (void* multi : bound_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool Interruption::interrupted() const { return interrupted_; }

void Interruption::set_deadline(std::optional<TimePoint> deadline) {
  std::int64_t next = deadline ? steady_ns(*deadline) : kNoDeadline;
  std::int64_t before = deadline_ns_.exchange(next);
  // Only an earlier deadline needs a wake-up: a poll sleeping 1000 ms must start again if the
  // deadline is now 200 ms away. With a later one, the poll wakes as planned and works out its
  // next timeout afresh.
  if (next >= before) return;
  std::lock_guard lock(mutex_);
  for (void* multi : bound_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool Interruption::deadline_passed() const {
  // Read once, so both comparisons use the same value even if another thread changes the deadline
  // in between.
  std::int64_t deadline = deadline_ns_;
  return deadline != kNoDeadline && steady_ns(std::chrono::steady_clock::now()) >= deadline;
}

bool Interruption::stop_requested() const { return interrupted_ || deadline_passed(); }

std::optional<std::chrono::milliseconds> Interruption::time_left() const {
  std::int64_t deadline = deadline_ns_;
  if (deadline == kNoDeadline) return std::nullopt;
  std::int64_t left = deadline - steady_ns(std::chrono::steady_clock::now());
  // Rounds down to whole milliseconds, so 1,999,999 ns gives 1, and a deadline already passed
  // gives 0. An empty result means there is no deadline at all.
  return std::chrono::milliseconds(std::max<std::int64_t>(0, left / 1'000'000));
}

void Interruption::bind(void* multi) {
  std::lock_guard lock(mutex_);
  bound_.push_back(multi);
}

void Interruption::unbind(void* multi) {
  std::lock_guard lock(mutex_);
  std::erase(bound_, multi);
}

// Keeps the previous interruption and puts it back at the end, so scopes can nest but must end in
// reverse order on the thread that made them. A null pointer here hides the outer one, and sends
// inside run without any.
ScopedInterruption::ScopedInterruption(std::shared_ptr<Interruption> interruption)
    : previous_(std::exchange(current_interruption, std::move(interruption))) {}

ScopedInterruption::~ScopedInterruption() { current_interruption = std::move(previous_); }

// ---- reason phrases ---------------------------------------------------------------------------

std::string_view reason_phrase(int status) {
  // A code not listed, such as 299, gives an empty phrase, so callers must be ready for that.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace torvanel::http
