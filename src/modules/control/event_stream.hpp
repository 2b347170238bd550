#pragma once
// A session's server-sent-event stream: the recent journal replayed, a ready frame, then every
// event a running turn publishes for the session, with a keepalive comment while nothing
// happens. Frames are "data: <compact JSON, keys sorted>" and a blank line.
//
// A stream whose client stops reading ends: each write has the send time-out, and an event
// queue that reaches its cap ends the stream at once (the subscriber is dropped from the hub).
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::harness {
struct JournalRecord;
}

namespace torvanel::control {

class ControlConnection;

// The events published for one stream, waiting to be written. Publishers push from any
// thread; the stream takes them on its connection's thread.
class StreamQueue {
 public:
  // `poke(overflow)` runs under the queue's lock, only until close(), and must not block (it
  // posts to the stream's thread): with true the stream must end now, with false it has
  // something to look at.
  StreamQueue(std::size_t cap, std::function<void(bool overflow)> poke) : cap_(cap), poke_(std::move(poke)) {}

  // False once the stream has ended or the queue is full (then the stream is woken to end).
  bool push(const json& event);
  // Wakes the stream so it looks at the server's state now.
  void wake();
  // Everything waiting; when nothing is, the next push wakes the stream.
  std::deque<json> take_or_arm();
  void disarm();
  bool overflowed() const;
  // The stream is gone: later pushes fail and nothing is woken.
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<json> events_;
  std::size_t cap_;
  std::function<void(bool)> poke_;
  bool armed_ = false;
  bool overflowed_ = false;
  bool closed_ = false;
};

std::string replayed_frame(const harness::JournalRecord& record);
std::string ready_frame(std::string_view session_id, bool running);
std::string live_frame(const json& event);
inline constexpr std::string_view kKeepaliveFrame = ": keepalive\n\n";

// Takes over the connection for the stream (GET /sessions/{id}/events?after=N). Fails (with
// the write error) only when the stream's head cannot be written.
boost::asio::awaitable<Status> serve_session_events(ControlConnection& connection, std::string session_id,
                                                    std::uint64_t after);

}  // namespace torvanel::control
