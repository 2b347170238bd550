/*
 * Counts unacknowledged bytes per channel and makes senders wait on them. take adds to a count and
 * ack lowers it; new_page and close drop all counts. Each of these three wakes every waiter, since
 * one condition variable serves all channels.
 */
#include "host/channel_credit.hpp"

#include <algorithm>

namespace torvanel::host {

std::uint64_t ChannelCredit::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

SendResult ChannelCredit::take(std::uint64_t channel, std::uint64_t epoch, std::size_t bytes, bool may_wait) {
  std::unique_lock lock(mutex_);
  // Epochs start at 1, so 0 names no page: such a sender is turned away only by close.
  const auto gone = [&] { return closed_ || (epoch != 0 && epoch != epoch_); };
  if (may_wait)
    cv_.wait(lock, [&] {
      if (gone()) return true;
      const std::size_t held = outstanding_[channel];
      // With the default cap of 4194304, 4000000 held plus 200000 waits.
      return held == 0 || held + bytes <= cap_;
    });
  if (gone()) return SendResult::Gone;
  outstanding_[channel] += bytes;
  return SendResult::Queued;
}

void ChannelCredit::ack(std::uint64_t channel, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    auto it = outstanding_.find(channel);
    if (it == outstanding_.end()) return;
    // Clamped so that too large an acknowledgement stops at zero instead of wrapping around.
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) outstanding_.erase(it);
  }
  cv_.notify_all();
}

void ChannelCredit::new_page() {
  {
    std::lock_guard lock(mutex_);
    outstanding_.clear();
    ++epoch_;
  }
  cv_.notify_all();
}

void ChannelCredit::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    outstanding_.clear();
  }
  cv_.notify_all();
}

std::size_t ChannelCredit::outstanding(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  auto it = outstanding_.find(channel);
  return it == outstanding_.end() ? 0 : it->second;
}

}  // namespace torvanel::host
