#pragma once
// Named threads. Linux keeps 15 bytes of a thread's name; the full name lives in our own
// registry (and in logs), the OS name is its first 15 bytes.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace torvanel::threads {

inline constexpr std::size_t kOsNameLimit = 15;

// Names the calling thread: registry entry plus the OS name.
void set_current_name(std::string_view full_name);
// The full name of the calling thread, or "" when it was never named.
std::string current_name();
// Full names of the named threads that are alive now (for tests and diagnostics).
std::vector<std::string> live_names();
// The first 15 bytes, cut back to a UTF-8 boundary.
std::string os_name_for(std::string_view full_name);

// Starts a thread that carries `full_name` for its whole life.
template <class F>
std::thread spawn(std::string full_name, F&& body) {
  return std::thread([name = std::move(full_name), fn = std::forward<F>(body)]() mutable {
    set_current_name(name);
    fn();
    set_current_name({});
  });
}

// Starts a thread that carries `full_name` for its whole life and is owned by what holds the
// answer: asked to stop and joined when that goes. `body` takes the thread's std::stop_token.
// Throws std::system_error when no thread can be had.
template <class F>
std::jthread start(std::string full_name, F&& body) {
  return std::jthread([name = std::move(full_name), fn = std::forward<F>(body)](std::stop_token stop) mutable {
    set_current_name(name);
    fn(std::move(stop));
    set_current_name({});
  });
}

// The short-lived threads one state object starts (one per task, each ending on its own):
// joined as new ones start once they have ended, and every one asked to stop and joined when
// the group goes.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { stop_and_join(); }

  // Starts `body(std::stop_token)` on a thread named `full_name`; throws std::system_error
  // when no thread can be had.
  template <class F>
  void start(std::string full_name, F&& body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread =
        threads::start(std::move(full_name), [done, fn = std::forward<F>(body)](std::stop_token stop) mutable {
          fn(std::move(stop));
          done->store(true, std::memory_order_release);
        });
    std::list<Entry> finished;  // joined once the lock below is released: they have returned
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    entries_.push_back(Entry{std::move(thread), std::move(done)});
  }

  // Asks every thread to stop and joins them, also those started meanwhile.
  void stop_and_join() {
    for (;;) {
      std::list<Entry> taken;
      {
        std::lock_guard lock(mutex_);
        taken.swap(entries_);
      }
      if (taken.empty()) return;
      for (auto& e : taken) {
        e.thread.request_stop();
        // The owner's last reference went on one of the group's own threads, which is
        // returning: it cannot join itself, and nothing is left for it to touch.
        if (e.thread.get_id() == std::this_thread::get_id()) e.thread.detach();
      }
      taken.clear();
    }
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace torvanel::threads
