#pragma once
// Small concurrency primitives the run time lacks: a cancel token, a FIFO semaphore (also
// keyed by text, for "one at a time per workspace" rules) usable from blocking code and from
// coroutines, a watch value that wakes waiters when it changes or its sender ends, an
// unbounded channel whose ends notice when the other side has gone, a count of work in flight
// to wait out, and a one-shot reply slot with a timed wait.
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

  // Does nothing once the value is closed.
  void set(T value) {
    std::vector<std::function<void(const T&)>> subs;
    T copy;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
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
  // its version, or nullopt on time-out (and at once, unchanged, once the value is closed).
  std::optional<std::pair<T, std::uint64_t>> wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return version_ != seen || closed_; });
    if (version_ == seen) return std::nullopt;
    return std::make_pair(value_, version_);
  }

  // The sender's end: no value follows. Every waiter wakes and is told so; set() is ignored
  // from then on.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // What one wait for the next change saw: a change (the value and its version), the
  // sender's end with nothing newer than `seen`, or the time-out.
  enum class Wait { Changed, Closed, TimedOut };
  struct Next {
    Wait state;
    T value;
    std::uint64_t version;
  };
  Next wait_next(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return version_ != seen || closed_; });
    const Wait state = version_ != seen ? Wait::Changed : closed_ ? Wait::Closed : Wait::TimedOut;
    return Next{state, value_, version_};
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
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void(const T&)>> subscribers_;
};

// ---- channels ---------------------------------------------------------------------------------

// An unbounded first-in-first-out queue between any number of senders and one receiver.
// Copies of a sender share the queue; once every sender is gone the receiver drains what is
// left and then sees the end. Once the receiver is gone, send() refuses.
template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel();

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  ChannelSender(const ChannelSender& other) : state_(other.state_) { add_sender(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  // False (and `value` dropped) when the receiver is gone or this sender was reset.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(value));
    }
    state_->cv.notify_one();
    return true;
  }
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }
  // Lets go of the queue; the last sender to go ends the stream.
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add_sender(); }
  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The next value; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }
  // As recv(), giving up after `timeout` (nullopt then too: see ended()).
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }
  // True once every sender is gone and nothing is left to take.
  bool ended() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }
  // Refuses later sends and drops what is queued.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// ---- work in flight ---------------------------------------------------------------------------

// Counts pieces of work in flight so that their owner can wait until none is left before it
// lets go of what they use. A Hold counts one piece from its making until release() or its
// destruction; holds share the count's state, so one may outlive the counter.
class InFlight {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : state_(std::move(other.state_)) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    void release();

   private:
    friend class InFlight;
    struct State;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  InFlight();
  Hold hold();
  // Blocks until no hold is left.
  void wait_idle() const;
  std::size_t count() const;

 private:
  std::shared_ptr<Hold::State> state_;
};

// ---- one-shot reply slots ---------------------------------------------------------------------

// One reply from whoever does the work to the one party that waits for it. The waiter may
// stop waiting (a time-out); the worker can then see that nobody waits any more and must not
// start work whose outcome nobody will hear of: begin() settles that race. A worker that goes
// without replying wakes the waiter at once.
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool begun = false;
};
}  // namespace detail

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot();

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Claims the work for a waiter that still waits: true from then on, even when the waiter
  // gives up later; false (for good) when it had already given up.
  bool begin() {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone && !state_->begun) return false;
    state_->begun = true;
    return true;
  }
  // Delivers the reply; false when nobody waits for it any more. Only the first counts.
  bool send(T value) {
    if (!state_) return false;
    bool taken = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone && !state_->value && !state_->sender_gone) {
        state_->value = std::move(value);
        taken = true;
      }
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return taken;
  }
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      give_up();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { give_up(); }

  // The reply, or nullopt when the sender went without one; either way the slot is spent.
  std::optional<T> wait() { return wait_until(std::nullopt); }
  // As wait(), giving up after `timeout`: a worker that has not begun by then never will.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  std::optional<T> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return std::nullopt;
    std::optional<T> value;
    {
      std::unique_lock lock(state_->mutex);
      auto ready = [&] { return state_->value.has_value() || state_->sender_gone; };
      if (deadline) state_->cv.wait_until(lock, *deadline, ready);
      else state_->cv.wait(lock, ready);
      value = std::move(state_->value);
      state_->value.reset();
      state_->receiver_gone = true;
    }
    state_.reset();
    return value;
  }
  void give_up() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped = std::move(state_->value);
    }
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace torvanel
