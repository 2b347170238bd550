/*
 * Holds the non-template parts of the primitives. The shared pattern is to change state under a
 * mutex and run callers' functions after it is unlocked, so that a callback or grant may call back
 * into the same object. The semaphore's blocking and coroutine paths both go through enqueue(),
 * and give_back() wakes whichever waiter is oldest. State sits behind shared pointers, so permits,
 * holds and token copies keep what they use alive.
 */
#include "core/async.hpp"

#include <future>

#include <boost/asio/async_result.hpp>

namespace torvanel {

void CancelToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Taking the whole map leaves none behind for a second run; a callback that calls
    // remove_callback() then erases nothing and does not disturb the loop below.
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::uint64_t CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks[id] = std::move(fn);
      return id;
    }
  }
  fn();
  // Ids start at 1, so 0 says that `fn` has already run and nothing is registered.
  return 0;
}

// Once cancel() has taken the callbacks this neither stops one nor waits for it, so what a
// callback uses must outlive that run.
void CancelToken::remove_callback(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id);
}

bool CancelToken::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

FifoSemaphore::Permit& FifoSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void FifoSemaphore::Permit::release() {
  // Moving the owner out first empties the permit, so a second release() does nothing, and the
  // local pointer keeps the semaphore alive through give_back().
  if (auto owner = std::move(owner_)) owner->give_back();
}

void FifoSemaphore::enqueue(std::function<void()> grant) {
  {
    std::lock_guard lock(mutex_);
    if (permits_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(grant));
      return;
    }
    --permits_;
  }
  grant();
}

// With one permit held and two waiters, a release grants the first and permits_ stays 0, so a
// newcomer cannot slip in between.
void FifoSemaphore::give_back() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    // The permit passes straight to the oldest waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

FifoSemaphore::Permit FifoSemaphore::acquire() {
  std::promise<void> granted;
  auto future = granted.get_future();
  enqueue([&granted] { granted.set_value(); });
  future.wait();
  // The grant has already accounted for the permit, so this only wraps it and must not decrement
  // again.
  return Permit(shared_from_this());
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (permits_ == 0 || !waiters_.empty()) return std::nullopt;
  --permits_;
  return Permit(shared_from_this());
}

namespace {
// Completes once the semaphore grants this waiter its turn; the resumption is posted to `executor`.
boost::asio::awaitable<void> wait_for_grant(boost::asio::any_io_executor executor,
                                            const std::function<void(std::function<void()>)>& enqueue) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [executor, &enqueue](auto handler) {
        // std::function needs a copyable target and the handler can only be moved, hence the
        // shared pointer. Posting keeps the coroutine from resuming inside the releasing thread's
        // give_back().
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        enqueue([executor, shared_handler] {
          boost::asio::post(executor, [shared_handler]() mutable { std::move (*shared_handler)(); });
        });
      },
      boost::asio::use_awaitable);
}
}  // namespace

boost::asio::awaitable<FifoSemaphore::Permit> FifoSemaphore::async_acquire(boost::asio::any_io_executor executor) {
  std::shared_ptr<FifoSemaphore> self = shared_from_this();
  std::function<void(std::function<void()>)> enqueue_fn = [self](std::function<void()> grant) {
    self->enqueue(std::move(grant));
  };
  co_await wait_for_grant(executor, enqueue_fn);
  co_return Permit(std::move(self));
}

std::size_t FifoSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

std::size_t FifoSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

// Lookup and creation share one lock, so two callers with the same key get the same semaphore. The
// map holds weak pointers: permits and callers still waiting keep an entry alive.
std::shared_ptr<FifoSemaphore> KeyedSemaphore::semaphore(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Forget keys whose semaphores nobody holds any more.
  std::erase_if(by_key_, [](const auto& kv) { return kv.second.expired(); });
  auto& slot = by_key_[key];
  if (auto existing = slot.lock()) return existing;
  auto created = FifoSemaphore::create(permits_);
  slot = created;
  return created;
}

std::size_t KeyedSemaphore::key_count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& kv : by_key_)
    if (!kv.second.expired()) ++n;
  return n;
}

// ---- work in flight ----

struct InFlight::Hold::State {
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  std::size_t count = 0;
};

InFlight::Hold& InFlight::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

// The count drops under the mutex, so a waiter cannot miss the change to 0; clearing state_ makes
// a repeated release harmless.
void InFlight::Hold::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->count == 0) state_->idle.notify_all();
  }
  state_.reset();
}

InFlight::InFlight() : state_(std::make_shared<Hold::State>()) {}

InFlight::Hold InFlight::hold() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  return Hold(state_);
}

// Tells only that the count reached 0: a later hold() can raise it again, so stop handing out work
// first.
void InFlight::wait_idle() const {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->count == 0; });
}

std::size_t InFlight::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

}  // namespace torvanel
