#include "modules/control/control_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "core/listen_limits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "host/invocation.hpp"
#include "modules/control/control_files.hpp"
#include "modules/control/event_stream.hpp"
#include "modules/control/status_page.hpp"
#include "modules/harness/harness_state.hpp"

namespace torvanel::control {

namespace http = beast::http;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get(kControlLogTarget); }

beast::string_view bsv(std::string_view text) { return beast::string_view(text.data(), text.size()); }

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.to_v6().is_loopback();
}

std::string address_text(const asio::ip::address& a) {
  return a.is_v6() ? fmt::format("[{}]", a.to_string()) : a.to_string();
}

// A listener on `address`:`port`; the error text of the system on failure.
Status open_listener(tcp::acceptor& acceptor, const asio::ip::address& address, std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(address, port);
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail(os_error_text(ec.value()));
  }
  return ok();
}

json health_body() { return json{{"ok", true}, {"service", "torvanel-harness"}, {"version", std::string(kVersion)}}; }
json unauthorized_body() {
  return json{{"detail", "Send Authorization: Bearer <control token>."}, {"error", "unauthorized"}};
}
json not_found_body(const std::string& path) { return json{{"error", "not_found"}, {"path", path}}; }
json bad_request_body(const std::string& message) { return json{{"detail", message}, {"error", "bad_request"}}; }
HeaderList status_page_headers() {
  return HeaderList{{"cache-control", "no-store"}, {"content-security-policy", kStatusPageCsp}};
}

// (Bodies are built outside the coroutine: g++ 12 miscompiles initializer lists inside one.)
// Answers what needs no body, the open routes and every request without the token, and is then
// true: such a request is answered right after its head, so that a client that never sends
// the body it announced holds no place meanwhile.
awaitable<bool> answer_from_head(ControlConnection& c, const ControlRequest& request) {
  if (request.path == "/health") {
    co_await c.write_json_response(200, health_body());
    co_return true;
  }
  if (is_status_page(request)) {
    co_await c.write_response(200, "text/html; charset=utf-8", std::string(kStatusPageHtml), status_page_headers());
    co_return true;
  }
  auto presented = presented_token(request);
  if (!presented || !token_matches(*presented, c.context().current_token())) {
    co_await c.write_json_response(401, unauthorized_body());
    co_return true;
  }
  co_return false;
}

awaitable<void> answer_request(ControlConnection& c, const ControlRequest& request) {
  RouteOutcome outcome = co_await route_control_request(c, request);
  switch (outcome.kind) {
    case RouteOutcome::Kind::Handled: break;
    case RouteOutcome::Kind::NotFound: co_await c.write_json_response(404, not_found_body(request.path)); break;
    case RouteOutcome::Kind::BadRequest: co_await c.write_json_response(400, bad_request_body(outcome.message)); break;
  }
}

// Ends an answered connection. What the client sent that was never read (a body not waited
// for) is dropped first, so that the close does not reset the answer away before it is read.
void close_answered(ControlConnection& c) {
  if (c.aborted()) return;
  beast::error_code ignored;
  auto& socket = c.stream().socket();
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  char scratch[4096];
  for (int i = 0; i < 16 && ::recv(socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  c.stream().close();
}

// Reads one request and answers it. Limits, time-outs, read errors and an end of stream
// before the head is complete close the connection without an answer. One deadline holds for
// the whole request, head and body.
awaitable<void> serve_connection(ControlConnection& c) {
  const ControlTimings& t = c.context().timings;
  beast::error_code ec;
  std::string buffer;
  c.stream().expires_after(t.read_timeout);
  std::size_t head_end = co_await asio::async_read_until(c.stream(), asio::dynamic_buffer(buffer, kMaxHeadBytes),
                                                         "\r\n\r\n", redirect_error(use_awaitable, ec));
  if (ec || c.aborted()) co_return;
  const std::string head = buffer.substr(0, head_end);
  if (co_await answer_from_head(c, parse_control_request(head, std::string()))) {
    close_answered(c);
    co_return;
  }
  std::uint64_t length = announced_body_length(head);
  if (length > kMaxBodyBytes) co_return;
  const std::size_t wanted = head_end + static_cast<std::size_t>(length);
  while (buffer.size() < wanted) {
    std::size_t had = buffer.size();
    buffer.resize(std::min(wanted, had + 65536));
    std::size_t n = co_await c.stream().async_read_some(asio::buffer(buffer.data() + had, buffer.size() - had),
                                                        redirect_error(use_awaitable, ec));
    buffer.resize(had + n);
    if (ec == asio::error::eof) break;  // the client closed its side: the body is what came
    if (ec || c.aborted()) co_return;
  }
  c.stream().expires_never();
  std::string body = buffer.substr(head_end, std::min<std::size_t>(length, buffer.size() - head_end));
  co_await answer_request(c, parse_control_request(head, std::move(body)));
  close_answered(c);
}

}  // namespace

BindChoice choose_bind_address(std::optional<std::string_view> variable, bool bind_lan) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  if (variable) {
    std::string value(trim_whitespace(*variable));
    beast::error_code ec;
    auto parsed = asio::ip::make_address(value, ec);
    if (!ec) {
      if (is_loopback(parsed)) return {parsed, std::nullopt};
      return {loopback, fmt::format("{}={}", kBindVariable, value)};
    }
  }
  if (bind_lan) return {loopback, std::string("all IPv4 interfaces (bindLan)")};
  return {loopback, std::nullopt};
}

std::string control_base_url(const tcp::endpoint& addr) {
  auto a = addr.address();
  if (a.is_v4() && a.to_v4().is_unspecified()) a = asio::ip::make_address_v4("127.0.0.1");
  return fmt::format("http://{}:{}", address_text(a), addr.port());
}

std::string socket_address_text(const tcp::endpoint& addr) {
  return fmt::format("{}:{}", address_text(addr.address()), addr.port());
}

// ---- the shared context -----------------------------------------------------------------------

std::string ControlServerContext::current_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void ControlServerContext::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

// ---- one connection ---------------------------------------------------------------------------

ControlConnection::ControlConnection(tcp::socket socket, std::shared_ptr<ControlServerContext> context,
                                     ConnectionSlots::Slot slot)
    : stream_(std::move(socket)),
      context_(std::move(context)),
      timer_(stream_.get_executor()),
      slot_(std::move(slot)) {}

awaitable<Status> ControlConnection::send(std::string bytes) {
  if (aborted_) co_return fail("the connection was closed");
  beast::error_code ec;
  stream_.expires_after(context_->timings.send_timeout);
  co_await asio::async_write(stream_, asio::buffer(bytes), redirect_error(use_awaitable, ec));
  if (!aborted_) stream_.expires_never();
  if (ec) co_return fail(ec.message());
  co_return ok();
}

awaitable<Status> ControlConnection::write_response(unsigned status, std::string_view content_type, std::string body,
                                                    HeaderList extra) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set("content-type", bsv(content_type));
  res.set("content-length", std::to_string(body.size()));
  for (const auto& [name, value] : extra) res.set(bsv(name), bsv(value));
  res.set("connection", "close");
  res.body() = std::move(body);
  if (aborted_) co_return fail("the connection was closed");
  beast::error_code ec;
  stream_.expires_after(context_->timings.send_timeout);
  co_await http::async_write(stream_, res, redirect_error(use_awaitable, ec));
  if (!aborted_) stream_.expires_never();
  if (ec) co_return fail(ec.message());
  co_return ok();
}

awaitable<Status> ControlConnection::write_json_response(unsigned status, const json& body) {
  co_return co_await write_response(status, "application/json", dump_json(body), HeaderList{});
}

void ControlConnection::attach_stream(std::uint64_t id, std::shared_ptr<StreamQueue> queue) {
  stream_id_ = id;
  stream_queue_ = std::move(queue);
}

void ControlConnection::detach_stream() {
  if (!stream_queue_) return;
  unregister_subscriber(*context_->hub, stream_id_);
  stream_queue_->close();
  stream_queue_.reset();
}

void ControlConnection::abort() {
  aborted_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  timer_.cancel();
}

// ---- the server -------------------------------------------------------------------------------

ControlServer::ControlServer(std::shared_ptr<ControlServerContext> context, std::size_t max_connections)
    : context_(std::move(context)), slots_(max_connections ? max_connections : listener_connection_cap()) {}

Result<std::shared_ptr<ControlServer>> ControlServer::start(host::AppContext* app, bool bind_lan,
                                                            const ControlServerOptions& options) {
  const char* variable = std::getenv(std::string(kBindVariable).c_str());
  BindChoice bind = choose_bind_address(variable ? std::optional<std::string_view>(variable) : std::nullopt, bind_lan);
  if (bind.refused)
    logger()->warn(
        "[control] not listening on {}: this build serves the control plane without TLS, so only on a loopback "
        "address; listening on {}",
        *bind.refused, bind.address.to_string());

  auto context = std::make_shared<ControlServerContext>();
  context->app = app;
  context->timings = options.timings;
  if (app) context->harness = app->states.find<harness::HarnessState>();
  if (app) {
    if (auto state = app->states.find<ControlState>()) context->work = state->work;
  }
  if (!context->work) context->work = std::make_shared<ControlWork>();
  std::shared_ptr<ControlServer> server(new ControlServer(context, options.max_connections));
  if (!open_listener(server->acceptor_, bind.address, options.port))
    TRY_STATUS(open_listener(server->acceptor_, bind.address, 0));
  server->addr_ = server->acceptor_.local_endpoint();
  context->set_token(TRY(prepare_control_token()));

  asio::co_spawn(server->accept_strand_, server->accept_loop(), asio::detached);
  try {
    for (int i = 0; i < 2; ++i)
      server->io_threads_.push_back(
          threads::start(std::string(kAcceptThreadName), [s = server.get()](std::stop_token) { s->io_.run(); }));
  } catch (const std::system_error& e) {
    server->stop();
    return fail(e.what());
  }
  return server;
}

awaitable<void> ControlServer::accept_loop() {
  AcceptBackoff backoff;
  for (;;) {
    beast::error_code ec;
    auto strand = asio::make_strand(io_);
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::any_io_executor(strand), redirect_error(use_awaitable, ec));
    if (!acceptor_.is_open() || context_->stop.load()) co_return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of ending or spinning.
      if (!accept_error_is_transient(ec.value())) {
        logger()->warn("[control] the control server stopped accepting: {}", os_error_text(ec.value()));
        co_return;
      }
      backoff_.expires_after(backoff.next());
      co_await backoff_.async_wait(redirect_error(use_awaitable, ec));
      continue;
    }
    backoff.reset();
    auto slot = slots_.take();
    if (!slot) {
      refuse_connection(socket.release(ec), busy_answer());
      continue;
    }
    auto connection = std::make_shared<ControlConnection>(std::move(socket), context_, std::move(*slot));
    std::uint64_t id = 0;
    {
      std::lock_guard lock(open_mutex_);
      if (context_->stop.load()) co_return;
      id = ++next_connection_;
      open_.emplace(id, connection);
    }
    asio::co_spawn(strand, serve(std::move(connection), id), asio::detached);
  }
}

awaitable<void> ControlServer::serve(std::shared_ptr<ControlConnection> connection, std::uint64_t id) {
  try {
    co_await serve_connection(*connection);
  } catch (const std::exception& e) {
    logger()->warn("[control] a connection failed: {}", e.what());
  }
  connection->detach_stream();
  std::lock_guard lock(open_mutex_);
  open_.erase(id);
  open_changed_.notify_all();
}

void ControlServer::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  {
    std::lock_guard lock(open_mutex_);
    context_->stop.store(true);
  }
  context_->epoch.fetch_add(1);
  wake_subscribers(*context_->hub);
  asio::post(accept_strand_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
  });
  std::unique_lock lock(open_mutex_);
  for (auto& [_, connection] : open_)
    asio::post(connection->stream().get_executor(), [connection = connection] { connection->abort(); });
  // Without its threads (a failed start) nothing would serve the aborts.
  if (!io_threads_.empty()) open_changed_.wait(lock, [&] { return open_.empty(); });
  lock.unlock();
  // Every connection has its answer by now, but the pool threads that handed the answers over
  // may still be letting go of the connections' strands.
  context_->route_work.wait_idle();
  io_.stop();
  for (auto& thread : io_threads_)
    if (thread.joinable()) thread.join();
  // The posted close may not have run before the stop: the port is free when this returns.
  beast::error_code ignored;
  acceptor_.close(ignored);
}

ControlServer::~ControlServer() { stop(); }

void ControlServer::replace_token(std::string token) {
  context_->set_token(std::move(token));
  context_->epoch.fetch_add(1);
  wake_subscribers(*context_->hub);
}

}  // namespace torvanel::control
