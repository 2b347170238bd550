#pragma once
// Between the platform watcher and the page: an unbounded queue of raw watch messages, and
// the loop of thread `torvanel-fs-watch` that gathers them into batches and raises
// "fs:changed" once per batch.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "modules/fs/watch_inotify.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::fs {

inline constexpr std::string_view kFsChangedEvent = "fs:changed";
// A batch closes after this long without a message...
inline constexpr std::chrono::milliseconds kBatchQuietGap{150};
// ...or this long after its first message, whichever comes first.
inline constexpr std::chrono::milliseconds kBatchMaxAge{1000};

class RawMessageQueue {
 public:
  // Closed when the last sender is gone; what was queued can still be received.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<RawMessageQueue> queue) : queue_(std::move(queue)) {}
    ~Sender() { queue_->close(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void send(RawWatchMessage message) const { queue_->push(std::move(message)); }

   private:
    std::shared_ptr<RawMessageQueue> queue_;
  };

  enum class Wait { Message, TimedOut, Closed };
  struct Received {
    Wait status;
    RawWatchMessage message;
  };

  // Waits for the next message; nullopt once the queue is closed and empty.
  std::optional<RawWatchMessage> receive();
  // Waits at most `timeout`.
  Received receive_for(std::chrono::steady_clock::duration timeout);

 private:
  void push(RawWatchMessage message);
  void close();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<RawWatchMessage> messages_;
  bool closed_ = false;
};

// Adds a message's paths to a batch in forward-slash form; errors and access events add
// nothing.
void add_to_batch(std::set<std::string>& batch, const RawWatchMessage& message);

// The body of `torvanel-fs-watch`: runs until the queue closes (an open batch is then
// dropped) and raises "fs:changed" {"paths": [...]} through `host` for every batch.
void fs_watch_debounce_loop(std::shared_ptr<RawMessageQueue> queue, host::Host* host);

}  // namespace torvanel::fs
