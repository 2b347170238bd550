#pragma once
// What the program's HTTP listeners share to stay up when descriptors run short: which accept
// failures pass by themselves, the waits between attempts after one, how many connections one
// listener keeps open, and the answer a connection past that number gets.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace torvanel {

// True for the accept failures that say the system is short of something for now (EMFILE,
// ENFILE, ENOBUFS, ENOMEM) or that one connection went before it was taken (ECONNABORTED,
// EPROTO, EINTR, EAGAIN): the listener waits and accepts again instead of ending.
bool accept_error_is_transient(int error);

// Raises the process's soft descriptor limit to its hard limit, so that the listeners' caps
// (which follow the soft limit) are as large as the system allows. Called once at start, before
// any listener; a failure leaves the limit as it was.
void raise_descriptor_limit();

// The open connections one listener may hold: a quarter of the soft descriptor limit, so that
// two listeners and the rest of the program still find descriptors; at least 16, at most 1024.
std::size_t listener_connection_cap();

// The waits between accept attempts after transient failures: 10 ms, doubling up to 1 s;
// reset after an accept succeeds.
class AcceptBackoff {
 public:
  std::chrono::milliseconds next();
  void reset() { wait_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds wait_{0};
};

// One listener's open connections against its cap. A Slot holds one place until it goes; the
// count outlives the listener for the connections still open.
class ConnectionSlots {
 public:
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (open_) open_->fetch_sub(1);
    }

   private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
  };

  explicit ConnectionSlots(std::size_t cap) : cap_(cap) {}
  // A place, or none when `cap` connections are open.
  std::optional<Slot> take();
  std::size_t open() const { return open_->load(); }
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// "HTTP/1.1 503 Service Unavailable" with a JSON body, for a connection past the cap.
std::string_view busy_answer();
// Sends `answer` to a just-accepted connection without waiting (it fits an empty send
// buffer), drops what the client already sent so that the close does not reset the answer
// away, and closes the descriptor.
void refuse_connection(int fd, std::string_view answer);

}  // namespace torvanel
