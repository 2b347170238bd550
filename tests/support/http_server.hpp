#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for tests: fakes of services that cannot exist
// here (hosted model providers) answer through it in their real wire format. Each
// connection is served on its own thread; every request is recorded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvanel::testing {

// A loopback TCP port that was free a moment ago (bound, read back and released): for a
// server the test starts itself, or an address on which nothing listens.
std::uint16_t unused_loopback_port();

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  // When not empty (or when before_end is set) the body is sent chunked, one chunk per entry,
  // with `chunk_delay` between them (server-sent events, slow streams). `body` is then ignored.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  // Chunked bodies only: called once the chunks are written, before the body is ended. It may
  // block (a stream that goes quiet); when it returns false the connection is closed without
  // ending the body (a cut connection).
  std::function<bool()> before_end;
  // When not empty, sent as one chunk after another (after `chunks`) until the client hangs
  // up or the server stops: a body without end.
  std::string endless_chunk;
  // Between two endless chunks (zero: as fast as the client takes them).
  std::chrono::milliseconds endless_delay{0};
  // Called when the client hung up on an endless body.
  std::function<void()> on_hangup;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path = "/") const;
  std::vector<HttpRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// "data: <json>\n\n" framing for server-sent events.
std::string sse_event(const std::string& data, const std::string& event = "");

}  // namespace torvanel::testing
