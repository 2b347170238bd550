#pragma once
// Raw bytes a page's channels were sent but the page has not yet taken (acknowledged). A
// sender on a worker thread waits while its channel is over the cap, so a program printing
// into a slow page is slowed down instead of growing memory; a page that goes away (reload,
// closed window) releases every waiting sender at once with "gone".
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace torvanel::host {

enum class SendResult { Queued, Gone };

class ChannelCredit {
 public:
  static constexpr std::size_t kRawCap = 4 * 1024 * 1024;

  explicit ChannelCredit(std::size_t cap = kRawCap) : cap_(cap) {}

  // The page now showing; channels opened by it carry this epoch.
  std::uint64_t epoch() const;
  // Takes `bytes` of credit for `channel`. With `may_wait` the call waits while the channel
  // holds unacknowledged bytes and this message would pass the cap (a message alone may be
  // larger than the cap). Gone when the page of `epoch` is no longer there.
  SendResult take(std::uint64_t channel, std::uint64_t epoch, std::size_t bytes, bool may_wait);
  // The page took `bytes` of `channel`.
  void ack(std::uint64_t channel, std::size_t bytes);
  // A new page: every channel of the old one is gone.
  void new_page();
  // No page ever again (the window closed).
  void close();
  std::size_t outstanding(std::uint64_t channel) const;
  // Whether the channel holds the cap or more: a waiting sender would wait now.
  bool full(std::uint64_t channel) const { return outstanding(channel) >= cap_; }

 private:
  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::size_t> outstanding_;
  std::uint64_t epoch_ = 1;
  bool closed_ = false;
};

}  // namespace torvanel::host
