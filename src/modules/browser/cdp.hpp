#pragma once
// The DevTools protocol client: one WebSocket to the browser target, served by one thread
// (torvanel-cdp) that owns the socket and handles one request at a time. Page commands carry
// the DevTools session id of their tab's flat attachment, so one connection serves the
// browser and every tab. Events are read and dropped: nothing waits for them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::browser {

struct CdpOptions {
  // The longest any request waits for its answer, counted from its sending; events that keep
  // arriving do not stretch it.
  std::chrono::milliseconds clamp{40'000};
};

class CdpClient {
 public:
  // Connects to ws://127.0.0.1:<port><path> and starts the connection's thread.
  static Result<std::unique_ptr<CdpClient>> connect(std::uint16_t port, std::string_view path, CdpOptions options = {});

  ~CdpClient();  // shutdown(), then joins the thread
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // One request; its answer's `result` ({} when absent) or an error text. The thread gives
  // up after min(timeout, clamp); the caller waits at most timeout + 5 s.
  Result<json> call(std::string_view method, const json& params, const std::optional<std::string>& session_id,
                    std::chrono::milliseconds timeout);

  // Called with each request's method and parameters as it is handed to the connection, on
  // the caller's thread (tests look at what an action sends); empty: nobody looks.
  using RequestObserver = std::function<void(std::string_view method, const json& params)>;
  void set_request_observer(RequestObserver observer);

  // Sends a close frame and ends the thread; later calls fail with "CDP: connection is
  // closed" at once. Idempotent, from any thread.
  void shutdown();

  struct Impl;

 private:
  explicit CdpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The one way a request goes to the browser.
inline Result<json> cdp_call(CdpClient& client, std::string_view method, const json& params,
                             const std::optional<std::string>& session_id, std::chrono::milliseconds timeout) {
  return client.call(method, params, session_id, timeout);
}

}  // namespace torvanel::browser
