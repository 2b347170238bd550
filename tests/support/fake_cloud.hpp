/*
 * Accepts WebSocket connections on loopback, records what they send and sends messages back on the
 * newest one. Socket work runs as handlers on the one thread running io_, and calls such as
 * send_text post to it, so connections_ and the write queues need no lock. Requests and messages
 * that tests read are guarded by mutex_ and announced through cv_. Each connection passes from
 * accept through request and handshake to a read loop that renews itself.
 */
#pragma once
// A loopback cloud that speaks the dock's WebSocket wire format (a Beast server on its own
// thread): it accepts dock connections and records each opening request and every message.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace torvanel::testing {

class FakeCloud {
  using tcp = boost::asio::ip::tcp;

 public:
  struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    boost::beast::flat_buffer buffer;
    // A deque, because adding at the back leaves the front payload in place while it is being
    // written.
    std::deque<std::pair<bool, std::string>> writes;  // text?, payload
    bool writing = false;
  };

  // `on_request` runs on the cloud's thread for every HTTP request it reads (the dock's
  // opening handshakes and anything else), before it is answered.
  explicit FakeCloud(std::function<void(const boost::beast::websocket::request_type&)> on_request = {})
      : on_request_(std::move(on_request)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    // Port 0 lets the system pick a free port, which port() then reports.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Queued before the thread starts, since run() returns at once when it has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeCloud() {
    boost::asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& c : connections_) boost::beast::get_lowest_layer(c->ws).close();
    });
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Waits until `count` messages (texts, or "pong:<payload>") arrived.
  std::vector<std::string> wait_messages(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After 20 seconds the wait ends anyway and whatever arrived is returned, so the caller must
    // check the size.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool wait_connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts completed handshakes since the start, including connections closed since; false after
    // 20 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
  }
  std::vector<boost::beast::websocket::request_type> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void send_text(std::string text) { queue(true, std::move(text)); }
  void send_binary(std::string bytes) { queue(false, std::move(bytes)); }
  void send_ping(std::string payload) {
    boost::asio::post(io_, [this, payload] {
      if (auto c = last())
        c->ws.async_ping(boost::beast::websocket::ping_data(payload), [](boost::system::error_code) {});
    });
  }
  // From now on a new connection is never read: its pings go unanswered, like a peer that
  // died without a word.
  void stop_reading() { reading_ = false; }
  void close_current() {
    boost::asio::post(io_, [this] {
      if (auto c = last())
        c->ws.async_close(boost::beast::websocket::close_code::normal, [](boost::system::error_code) {});
    });
  }

 private:
  // Null before the first handshake is done; a send, ping or close at that point is dropped
  // without an error.
  std::shared_ptr<Connection> last() { return connections_.empty() ? nullptr : connections_.back(); }

  void queue(bool text, std::string payload) {
    boost::asio::post(io_, [this, text, payload = std::move(payload)] {
      if (auto c = last()) {
        c->writes.emplace_back(text, payload);
        pump(c);
      }
    });
  }
  void pump(const std::shared_ptr<Connection>& c) {
    // A Beast stream allows one write at a time, so a payload queued during a write waits for that
    // write's handler to call pump again.
    if (c->writing || c->writes.empty()) return;
    c->writing = true;
    c->ws.text(c->writes.front().first);
    c->ws.async_write(boost::asio::buffer(c->writes.front().second), [this, c](boost::system::error_code, std::size_t) {
      // Removed only now, because the write refers to the payload's bytes until it completes. The
      // error is not looked at, so the queue moves on after a failed write too.
      c->writes.pop_front();
      c->writing = false;
      pump(c);
    });
  }
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto c = std::make_shared<Connection>(std::move(socket));
      auto request = std::make_shared<boost::beast::websocket::request_type>();
      // Shared with the handler below, so that the request and its buffer live until the read has
      // finished.
      auto buffer = std::make_shared<boost::beast::flat_buffer>();
      boost::beast::http::async_read(
          c->ws.next_layer(), *buffer, *request, [this, c, request, buffer](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            if (on_request_) on_request_(*request);
            // Beast calls this while a read is in progress, so pongs are recorded only on
            // connections that are being read. A pong carrying "x" becomes "pong:x".
            c->ws.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
              if (kind != boost::beast::websocket::frame_type::pong) return;
              record("pong:" + std::string(payload));
            });
            c->ws.async_accept(*request, [this, c, request](boost::system::error_code ec) {
              // A plain HTTP request fails here: on_request_ has seen it, but it is neither stored
              // nor counted as a connection.
              if (ec) return;
              // Stored before the request is announced, so a send made after wait_connections
              // returns finds this connection.
              connections_.push_back(c);
              {
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
              }
              cv_.notify_all();
              // Checked once per connection: stop_reading() does not end the read loops already
              // running.
              if (reading_) read(c);
            });
          });
      // Waits for the next client without waiting for this one's handshake.
      accept();
    });
  }
  void read(const std::shared_ptr<Connection>& c) {
    c->ws.async_read(c->buffer, [this, c](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      record(boost::beast::buffers_to_string(c->buffer.data()));
      // Without this the next message would be added behind this one: "hi" then "yo" would be
      // recorded as "hiyo".
      c->buffer.consume(c->buffer.size());
      read(c);
    });
  }
  void record(std::string message) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv_.notify_all();
  }

  std::function<void(const boost::beast::websocket::request_type&)> on_request_;
  std::atomic<bool> reading_{true};
  // Declared before acceptor_ and connections_, whose sockets depend on it, so it is built before
  // them and destroyed after them.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::vector<std::shared_ptr<Connection>> connections_;  // io thread only
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::vector<boost::beast::websocket::request_type> requests_;
};

}  // namespace torvanel::testing
