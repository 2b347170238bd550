/*
 * Runs an HTTP server on threads inside the test process. The constructor binds a loopback port
 * and starts an accept thread, which gives each connection its own thread in serve; there a
 * request is read, recorded, passed to the handler and answered, whole or in chunks. One mutex
 * guards the request log and the lists of sockets and threads. The destructor first ends
 * accepting, then shuts the sockets down so that threads blocked on them wake and can be joined.
 */
#include "support/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

namespace torvanel::testing {

// Port 0 lets the system pick a free port; the acceptor releases it when it goes out of scope on
// return.
std::uint16_t unused_loopback_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io,
                                          boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LoopbackHttpServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::vector<std::thread> connections;
  std::vector<std::shared_ptr<tcp::socket>> sockets;

  void serve(std::shared_ptr<tcp::socket> socket) {
    // Outlives one request: a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(*socket, buffer, req, ec);
      if (ec) return;
      HttpRequest recorded;
      recorded.method = std::string(req.method_string());
      recorded.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        // Header names ignore case, so "Content-Type" is stored as "content-type"; a repeated
        // header keeps its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        recorded.headers[name] = std::string(field.value());
      }
      recorded.body = req.body();
      {
        // Recorded before the handler runs, and unlocked again by then, so a handler may block or
        // call requests(). Handlers of several connections can run at once.
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
      }
      HttpResponse answer = handler(recorded);
      if (answer.chunks.empty() && !answer.before_end && answer.endless_chunk.empty()) {
        http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
        for (const auto& [k, v] : answer.headers) res.set(k, v);
        res.body() = answer.body;
        // Sets Content-Length from the body, so it must come after the body is assigned.
        res.prepare_payload();
        res.keep_alive(req.keep_alive());
        http::write(*socket, res, ec);
        if (ec || !req.keep_alive()) return;
      } else {
        http::response<http::empty_body> res{static_cast<http::status>(answer.status), req.version()};
        for (const auto& [k, v] : answer.headers) res.set(k, v);
        res.chunked(true);
        // A chunked answer always ends the connection: each path below returns.
        res.keep_alive(false);
        http::response_serializer<http::empty_body> sr{res};
        http::write_header(*socket, sr, ec);
        for (const auto& chunk : answer.chunks) {
          if (ec || stopping) return;
          asio::write(*socket, http::make_chunk(asio::buffer(chunk)), ec);
          if (answer.chunk_delay.count()) std::this_thread::sleep_for(answer.chunk_delay);
        }
        while (!answer.endless_chunk.empty() && !ec && !stopping) {
          asio::write(*socket, http::make_chunk(asio::buffer(answer.endless_chunk)), ec);
          if (!ec && answer.endless_delay.count()) std::this_thread::sleep_for(answer.endless_delay);
        }
        // An endless body gets no last chunk. on_hangup depends on a failed write, which is how a
        // client's hang-up shows.
        if (!answer.endless_chunk.empty()) {
          if (ec && answer.on_hangup) answer.on_hangup();
          return;
        }
        // Without the last chunk the client sees a cut body, not a complete one.
        if (answer.before_end && !answer.before_end()) return;
        asio::write(*socket, http::make_chunk_last(), ec);
        return;
      }
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      auto socket = std::make_shared<tcp::socket>(impl->io);
      beast::error_code ec;
      impl->acceptor.accept(*socket, ec);
      // The second check catches the connection the destructor makes only to wake accept.
      if (ec || impl->stopping) return;
      std::lock_guard lock(impl->mutex);
      impl->sockets.push_back(socket);
      impl->connections.emplace_back([impl, socket] {
        impl->serve(socket);
        // Under the lock: the destructor may be shutting this socket down at the same time.
        std::lock_guard lock(impl->mutex);
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    }
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the connect below, so the accept thread sees it when it wakes.
  impl_->stopping = true;
  beast::error_code ec;
  // Unblock the accept call by connecting once, and close the acceptor only once the accept
  // thread is done with it (closing it under a blocked accept was a data race).
  {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Only shutdown here: the connection thread still owns the descriptor and closes it.
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    // Joined outside the lock, because each ending thread takes it to close its socket.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// For example, data "{}" with event "done" gives "event: done\ndata: {}\n\n"; the blank line ends
// the event.
std::string sse_event(const std::string& data, const std::string& event) {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  out += "data: " + data + "\n\n";
  return out;
}

}  // namespace torvanel::testing
