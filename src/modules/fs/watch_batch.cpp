/*
 * Carries raw watch messages from the watcher's thread to one loop that merges bursts into single
 * events. One mutex guards both the messages and the closed flag, and either change wakes a
 * waiting receiver. The loop sleeps until a first message opens a batch, collects until the batch
 * is due, raises it and starts again.
 */
#include "modules/fs/watch_batch.hpp"

#include <algorithm>

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "host/host.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

std::optional<RawWatchMessage> RawMessageQueue::receive() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !messages_.empty(); });
  // Awake with nothing queued means closed; messages queued before the close are handed out first.
  if (messages_.empty()) return std::nullopt;
  RawWatchMessage m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

RawMessageQueue::Received RawMessageQueue::receive_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  // The condition is checked even with a timeout of zero, so a message already queued is still
  // received.
  if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !messages_.empty(); })) return {Wait::TimedOut, {}};
  if (messages_.empty()) return {Wait::Closed, {}};
  Received r{Wait::Message, std::move(messages_.front())};
  messages_.pop_front();
  return r;
}

void RawMessageQueue::push(RawWatchMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  cv_.notify_one();
}

void RawMessageQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void add_to_batch(std::set<std::string>& batch, const RawWatchMessage& message) {
  if (message.error || message.kind == WatchEventKind::Access) return;
  // The set lists a file once however often it changed within the batch.
  for (const auto& p : message.paths) batch.insert(utf8_lossy(path_to_slash_string(p)));
}

void fs_watch_debounce_loop(std::shared_ptr<RawMessageQueue> queue, host::Host* host) {
  using clock = std::chrono::steady_clock;
  for (;;) {
    auto first = queue->receive();
    if (!first) return;
    std::set<std::string> batch;
    add_to_batch(batch, *first);
    const auto deadline = clock::now() + kBatchMaxAge;
    for (;;) {
      // Messages at 0, 100 and 200 ms close the batch at 350 ms. If they keep coming every 100 ms,
      // the wait at 900 ms shrinks to the 100 ms left before the limit of 1000.
      const auto left = std::max(clock::duration::zero(), deadline - clock::now());
      auto next = queue->receive_for(std::min<clock::duration>(left, kBatchQuietGap));
      if (next.status == RawMessageQueue::Wait::TimedOut) break;
      if (next.status == RawMessageQueue::Wait::Closed) return;
      add_to_batch(batch, next.message);
      // Needed under a steady stream: with messages always queued the receive would not time out,
      // and the batch would not end.
      if (clock::now() >= deadline) break;
    }
    // A batch made up of errors or access events has no paths and raises nothing.
    if (batch.empty() || host == nullptr) continue;
    json paths = json::array();
    for (const auto& p : batch) paths.push_back(p);
    try {
      host->emit(kFsChangedEvent, ordered_json{{"paths", std::move(paths)}});
    } catch (...) {  // a failed delivery loses this batch only
    }
  }
}

}  // namespace torvanel::fs
