#pragma once
// Small concurrency primitives the run time lacks: a cancel token, a FIFO semaphore (also
// keyed by text, for "one at a time per workspace" rules) usable from blocking code and from
// coroutines, and a watch value that wakes waiters when it changes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace torvanel {

// Shared between the party that cancels and the work that checks. Copies share one state.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // Idempotent; runs the registered callbacks once, on the cancelling thread.
  void cancel() const;
  bool is_cancelled() const;
  // Runs `fn` on cancel (at once if already cancelled). Returns an id for remove_callback.
  std::uint64_t on_cancel(std::function<void()> fn) const;
  void remove_callback(std::uint64_t id) const;
  // Sleeps up to `d`; true when cancelled (at once or during the wait).
  bool wait_for(std::chrono::milliseconds d) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_;
};

// A counting semaphore that grants permits strictly in request order.
class FifoSemaphore : public std::enable_shared_from_this<FifoSemaphore> {
 public:
  // Returns its permit when destroyed.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<FifoSemaphore> owner) : owner_(std::move(owner)) {}
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    std::shared_ptr<FifoSemaphore> owner_;
  };

  static std::shared_ptr<FifoSemaphore> create(std::size_t permits) {
    return std::shared_ptr<FifoSemaphore>(new FifoSemaphore(permits));
  }

  // Blocks the calling thread until a permit is granted.
  Permit acquire();
  // A permit now, or none (never jumps the queue).
  std::optional<Permit> try_acquire();
  // Suspends the coroutine until a permit is granted; the resumption runs on `executor`.
  boost::asio::awaitable<Permit> async_acquire(boost::asio::any_io_executor executor);

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  explicit FifoSemaphore(std::size_t permits) : permits_(permits) {}
  // Queues `grant`, or calls it at once when a permit is free and nobody waits.
  void enqueue(std::function<void()> grant);
  void give_back();

  mutable std::mutex mutex_;
  std::size_t permits_;
  std::deque<std::function<void()>> waiters_;
};

// One FIFO semaphore per text key, created on first use and dropped when idle.
class KeyedSemaphore {
 public:
  explicit KeyedSemaphore(std::size_t permits_per_key = 1) : permits_(permits_per_key) {}
  FifoSemaphore::Permit acquire(const std::string& key) { return semaphore(key)->acquire(); }
  boost::asio::awaitable<FifoSemaphore::Permit> async_acquire(const std::string& key,
                                                              boost::asio::any_io_executor executor) {
    auto sem = semaphore(key);
    co_return co_await sem->async_acquire(std::move(executor));
  }
  std::size_t key_count() const;

 private:
  std::shared_ptr<FifoSemaphore> semaphore(const std::string& key);
  mutable std::mutex mutex_;
  std::size_t permits_;
  std::map<std::string, std::weak_ptr<FifoSemaphore>> by_key_;
};

// A value whose changes can be awaited. Every set() bumps the version.
template <class T>
class WatchValue {
 public:
  explicit WatchValue(T initial = T{}) : value_(std::move(initial)) {}

  void set(T value) {
    std::vector<std::function<void(const T&)>> subs;
    T copy;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
      copy = value_;
      for (const auto& [id, fn] : subscribers_) subs.push_back(fn);
    }
    cv_.notify_all();
    for (const auto& fn : subs) fn(copy);
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Waits until the version differs from `seen` or `timeout` passes; gives the value and
  // its version, or nullopt on time-out.
  std::optional<std::pair<T, std::uint64_t>> wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return version_ != seen; })) return std::nullopt;
    return std::make_pair(value_, version_);
  }

  // Calls `fn` after every set(), outside the lock.
  std::uint64_t subscribe(std::function<void(const T&)> fn) {
    std::lock_guard lock(mutex_);
    subscribers_[next_id_] = std::move(fn);
    return next_id_++;
  }
  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  T value_;
  std::uint64_t version_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void(const T&)>> subscribers_;
};

}  // namespace torvanel
