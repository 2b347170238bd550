// The dock's connection loop and heartbeat. The socket is driven by the dock thread's own
// io_context: one read stays pending across the 100 ms turns between queue drains, so a read
// that had only part of a frame when the turn ended simply goes on.
#include <openssl/ssl.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "host/invocation.hpp"
#include "modules/control/dock.hpp"

namespace torvanel::control {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr int kMaxRedirects = 3;
constexpr std::chrono::milliseconds kReadTurn{100};
constexpr std::chrono::milliseconds kWriteLimit{30'000};
constexpr std::size_t kMessageLimit = 16u << 20;

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

// The one fault the dock tells apart: an address of another scheme is still tried (the
// connection attempt reports it), a malformed one is not.
enum class WsUrlFault { UnsupportedScheme, Malformed };

Result<WsUrl, Kinded<WsUrlFault>> parse_ws_url(std::string_view url) {
  const auto malformed = [](std::string message) { return fail(WsUrlFault::Malformed, std::move(message)); };
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return malformed("relative URL without a base");
  std::string scheme = ascii_lower(url.substr(0, scheme_end));
  WsUrl out;
  if (scheme == "wss") out.tls = true;
  else if (scheme != "ws")
    return fail(WsUrlFault::UnsupportedScheme, fmt::format("unsupported URL scheme \"{}\"", scheme));
  std::string_view rest = url.substr(scheme_end + 3);
  auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view("/") : rest.substr(path_at);
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return malformed("credentials in the URL are not accepted");
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return malformed("invalid IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return malformed("invalid port");
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return malformed("empty host");
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535)
      return malformed("invalid port number");
  }
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  out.target = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return out;
}

// Where a redirect's Location points, absolute.
Result<std::string> redirect_target(const WsUrl& from, std::string_view location) {
  location = trim_whitespace(location);
  auto scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string scheme = ascii_lower(location.substr(0, scheme_end));
    std::string rest(location.substr(scheme_end + 3));
    if (scheme == "https") return "wss://" + rest;
    if (scheme == "http") return "ws://" + rest;
    return scheme + "://" + rest;
  }
  if (location.starts_with("//")) return std::string(from.tls ? "wss:" : "ws:") + std::string(location);
  if (location.starts_with('/'))
    return std::string(from.tls ? "wss://" : "ws://") + from.host_header + std::string(location);
  return fail(fmt::format("unsupported redirect location {}", location));
}

std::optional<std::string> header_value_error(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::string("failed to parse header value");
  return std::nullopt;
}

std::string error_text(const error_code& ec) { return ec.message(); }

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs the io_context until `done`, at most `limit`; false when the limit passed or a stop
// was asked.
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds limit, const std::stop_token& stop) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    io.run_one_for(kReadTurn);
  }
  return true;
}

// Ends every pending operation on the socket and runs their handlers, so nothing refers to
// the stream once it goes.
template <class Ws>
void drop_socket(asio::io_context& io, Ws& ws) {
  error_code ignored;
  beast::get_lowest_layer(ws).socket().cancel(ignored);
  beast::get_lowest_layer(ws).socket().close(ignored);
  io.restart();
  io.run();
}

class DockConnection {
 public:
  DockConnection(host::AppContext& app, const DockPlan& plan, const DockOptions& options, std::stop_token stop)
      : app_(app), plan_(plan), options_(options), stop_(std::move(stop)), log_(log::get(kDockLogTarget)) {
    tls_.set_verify_mode(ssl::verify_peer);
    error_code ec;
    if (!options_.ca_file.empty()) tls_.load_verify_file(options_.ca_file, ec);
    else tls_.set_default_verify_paths(ec);
  }

  void run() {
    auto first = parse_ws_url(plan_.dock_url);
    if (!first && first.error().kind != WsUrlFault::UnsupportedScheme) {
      log_->error("[dock] invalid dock WebSocket URL {}: {}", plan_.dock_url, first.error().message);
      return;
    }
    authorization_ = "Bearer " + plan_.config.token;
    if (auto bad = header_value_error(authorization_)) {
      log_->error("[dock] invalid runner token header: {}", *bad);
      return;
    }
    std::chrono::seconds delay{1};
    while (!stop_.stop_requested()) {
      auto failure = attempt();
      if (stop_.stop_requested()) return;
      if (failure) log_->warn("[dock] failed to connect to {}: {}", plan_.dock_url, *failure);
      else delay = std::chrono::seconds{1};  // the connection stood and has been torn down
      if (!options_.sleep(delay, stop_)) return;
      delay = std::min(delay, std::chrono::seconds{15}) * 2;
    }
  }

 private:
  // One attempt: the error text when no connection stood; none after a connection ended.
  std::optional<std::string> attempt() {
    std::string url = plan_.dock_url;
    bool started_secure = false;
    for (int hop = 0;; ++hop) {
      auto parsed = parse_ws_url(url);
      if (!parsed) return parsed.error().message;
      if (hop == 0) started_secure = parsed->tls;
      else if (started_secure && !parsed->tls) return std::string("refusing a redirect from wss to ws");
      bhttp::response<bhttp::string_body> answer;
      std::optional<std::string> failure;
      // The runner's token goes only to the address it was issued for, never along a redirect.
      bool with_auth = hop == 0;
      if (parsed->tls) {
        SecureWs ws(io_, tls_);
        failure = open(ws, *parsed, with_auth, answer);
        if (!failure) return serve(ws);
        drop_socket(io_, ws);
      } else {
        PlainWs ws(io_);
        failure = open(ws, *parsed, with_auth, answer);
        if (!failure) return serve(ws);
        drop_socket(io_, ws);
      }
      int status = answer.result_int();
      if (status < 300 || status > 399) return failure;
      auto location = answer.find(bhttp::field::location);
      if (location == answer.end()) return fmt::format("redirect (status {}) without a Location", status);
      if (hop == kMaxRedirects) return std::string("too many redirects");
      auto next = redirect_target(*parsed, std::string_view(location->value().data(), location->value().size()));
      if (!next) return next.error();
      url = *next;
    }
  }

  template <class Ws>
  std::optional<std::string> open(Ws& ws, const WsUrl& url, bool with_auth,
                                  bhttp::response<bhttp::string_body>& answer) {
    auto& lowest = beast::get_lowest_layer(ws);
    tcp::resolver resolver(io_);
    bool done = false;
    error_code ec;
    tcp::resolver::results_type results;
    resolver.async_resolve(url.host, url.port, [&](const error_code& e, tcp::resolver::results_type r) {
      ec = e;
      results = std::move(r);
      done = true;
    });
    if (!run_until(io_, done, options_.connect_timeout, stop_)) {
      resolver.cancel();
      io_.restart();
      io_.run();
      return std::string("name resolution timed out");
    }
    if (ec) return fmt::format("failed to look up {}: {}", url.host, error_text(ec));
    lowest.expires_after(options_.connect_timeout);
    done = false;
    lowest.async_connect(results, [&](const error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done, options_.connect_timeout + kReadTurn, stop_)) {
      abandon(ws, done);
      return std::string("connect timed out");
    }
    if (ec) return fmt::format("connection failed: {}", error_text(ec));
    error_code ignored;
    lowest.socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      auto& tls_stream = ws.next_layer();
      error_code address_ec;
      (void)asio::ip::make_address(url.host, address_ec);
      if (address_ec) SSL_set_tlsext_host_name(tls_stream.native_handle(), url.host.c_str());
      tls_stream.set_verify_callback(ssl::host_name_verification(url.host));
      done = false;
      tls_stream.async_handshake(ssl::stream_base::client, [&](const error_code& e) {
        ec = e;
        done = true;
      });
      if (!run_until(io_, done, options_.connect_timeout + kReadTurn, stop_)) {
        abandon(ws, done);
        return std::string("TLS timed out");
      }
      if (ec) return fmt::format("TLS handshake failed: {}", error_text(ec));
    }
    std::string authorization = with_auth ? authorization_ : std::string();
    ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      if (!authorization.empty()) request.set(bhttp::field::authorization, authorization);
    }));
    ws.read_message_max(kMessageLimit);
    done = false;
    ws.async_handshake(answer, url.host_header, url.target, [&](const error_code& e) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done, options_.connect_timeout + kReadTurn, stop_)) {
      abandon(ws, done);
      return std::string("handshake timed out");
    }
    if (ec) {
      if (answer.result_int() != 0 && answer.result_int() != 101)
        return fmt::format("the server answered the upgrade with status {}", answer.result_int());
      return fmt::format("WebSocket handshake failed: {}", error_text(ec));
    }
    lowest.expires_never();
    return std::nullopt;
  }

  template <class Ws>
  bool write_text(Ws& ws, const std::string& text, error_code& ec) {
    ws.text(true);
    return finish_write(ws, ec, [&](auto handler) { ws.async_write(asio::buffer(text), handler); });
  }

  template <class Ws>
  bool write_ping(Ws& ws, error_code& ec) {
    return finish_write(ws, ec, [&](auto handler) { ws.async_ping(websocket::ping_data(), handler); });
  }

  // Starts one write with `start` and runs it to its end, within the write limit.
  template <class Ws, class Start>
  bool finish_write(Ws& ws, error_code& ec, Start start) {
    bool done = false;
    start([&](const error_code& e, auto&&...) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done, kWriteLimit, stop_)) {
      const bool timed_out = !done;
      abandon(ws, done);
      if (timed_out) ec = asio::error::timed_out;
      return false;
    }
    return !ec;
  }

  // A wait that gave up (its limit passed, or a stop was asked) leaves its operation pending,
  // and that operation's handler refers to the waiting frame and its buffers: end it and run
  // the handler before that frame goes. Whatever else is pending on the socket ends too, which
  // is what a failed write or a failed opening means for the connection anyway.
  template <class Ws>
  void abandon(Ws& ws, const bool& done) {
    if (done) return;
    error_code ignored;
    beast::get_lowest_layer(ws).socket().cancel(ignored);
    while (!done) {
      io_.restart();
      if (io_.run_one() == 0) break;  // nothing left to run: the handler has gone with its work
    }
  }

  // The connected state, until the connection ends.
  template <class Ws>
  std::optional<std::string> serve(Ws& ws) {
    log_->info("[dock] connected to {}", plan_.dock_url);
    error_code ec;
    (void)write_text(ws, dock_hello(plan_.config.runner_id), ec);  // a broken connection shows at the read
    auto outbox = std::make_shared<DockOutbox>();
    auto forwarded = std::make_shared<ForwardedSessions>();
    beast::flat_buffer buffer;
    bool read_done = false;
    error_code read_ec;
    auto start_read = [&] {
      read_done = false;
      ws.async_read(buffer, [&](const error_code& e, std::size_t) {
        read_ec = e;
        read_done = true;
      });
    };
    // Pings show a connection that died without a word: any pong answers them all.
    int unanswered = 0;
    auto next_ping = std::chrono::steady_clock::now() + options_.ping_interval;
    ws.control_callback([&unanswered](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) unanswered = 0;
    });
    start_read();
    while (!stop_.stop_requested()) {
      while (auto text = outbox->pop()) {
        error_code write_ec;
        if (!write_text(ws, *text, write_ec)) {
          log_->warn("[dock] failed sending outbound message: {}", error_text(write_ec));
          break;
        }
      }
      if (const auto now = std::chrono::steady_clock::now(); now >= next_ping) {
        if (unanswered >= 2) {
          log_->warn("[dock] two pings went unanswered; reconnecting");
          break;
        }
        error_code ping_ec;
        if (!write_ping(ws, ping_ec)) {
          log_->warn("[dock] failed sending ping: {}", error_text(ping_ec));
          break;
        }
        ++unanswered;
        next_ping = now + options_.ping_interval;
      }
      if (!read_done) {
        io_.restart();
        io_.run_one_for(kReadTurn);
      }
      if (!read_done) continue;
      if (read_ec == websocket::error::closed) {
        log_->warn("[dock] remote closed dock connection");
        break;
      }
      if (read_ec) {
        log_->warn("[dock] websocket read error: {}", error_text(read_ec));
        break;
      }
      if (ws.got_text()) {
        std::string text = beast::buffers_to_string(buffer.data());
        dispatch_dock_message(text, outbox, forwarded, app_, options_);
      }
      buffer.consume(buffer.size());
      start_read();
    }
    outbox->close();
    forwarded->interrupt_all();
    drop_socket(io_, ws);
    ws.control_callback();
    return std::nullopt;
  }

  host::AppContext& app_;
  const DockPlan& plan_;
  const DockOptions& options_;
  std::stop_token stop_;
  std::shared_ptr<spdlog::logger> log_;
  asio::io_context io_{1};
  ssl::context tls_{ssl::context::tls_client};
  std::string authorization_;
};

}  // namespace

void run_dock_client(std::stop_token stop, host::AppContext& app, const DockPlan& plan, const DockOptions& options) {
  DockConnection(app, plan, options, std::move(stop)).run();
}

void run_dock_heartbeat(std::stop_token stop, const DockPlan& plan, const DockOptions& options) {
  auto log = log::get(kDockLogTarget);
  http::ClientOptions client;
  client.total_timeout = options.request_timeout;
  client.connect_timeout = options.request_timeout;
  client.ca_file = options.ca_file;
  std::string authorization = "Bearer " + plan.config.token;
  auto bad_header = header_value_error(authorization);
  while (!stop.stop_requested()) {
    if (bad_header) {
      log->warn("[dock] heartbeat error: {}", *bad_header);
    } else {
      http::Request request{"POST",
                            plan.heartbeat_url,
                            {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                            heartbeat_body()};
      auto answer = http::send(client, request);
      if (!answer) log->warn("[dock] heartbeat error: {}", answer.error().full_text());
      else if (int status = (*answer)->status(); status < 200 || status > 299)
        log->warn("[dock] heartbeat returned status {}", status);
    }
    if (!options.beat_sleep(options.heartbeat_period, stop)) return;
  }
}

DockState::~DockState() {
  client.request_stop();
  heartbeat.request_stop();
}

void dock_start_step(host::AppContext& app, DockPlan plan, DockOptions options) {
  auto state = std::make_shared<DockState>();
  if (!app.states.manage(state)) {
    log::get(kDockLogTarget)->warn("[dock] the dock is already running");
    return;
  }
  auto shared = std::make_shared<std::pair<DockPlan, DockOptions>>(std::move(plan), std::move(options));
  try {
    state->heartbeat = threads::start(std::string(kDockBeatThreadName), [shared](std::stop_token stop) {
      run_dock_heartbeat(std::move(stop), shared->first, shared->second);
    });
    state->running->store(true);
    state->client =
        threads::start(std::string(kDockThreadName), [shared, &app, running = state->running](std::stop_token stop) {
          run_dock_client(std::move(stop), app, shared->first, shared->second);
          running->store(false);
        });
  } catch (const std::system_error& e) {
    state->running->store(false);
    log::get(kDockLogTarget)->error("[dock] cannot start the dock thread: {}", e.what());
  }
}

bool dock_running(host::AppContext& app) {
  auto state = app.states.find<DockState>();
  return state && state->running->load();
}

}  // namespace torvanel::control
