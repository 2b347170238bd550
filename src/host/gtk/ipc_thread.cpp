/*
 * Runs posted calls one at a time, in posting order, on a single thread fed by a mutex-guarded
 * queue.
 */
#include "host/gtk/ipc_thread.hpp"

#include "core/threads.hpp"

namespace torvanel::host::gtk {

IpcThread::IpcThread() {
  thread_ = threads::spawn("torvanel-ipc", [this] { loop(); });
}

IpcThread::~IpcThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IpcThread::post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  cv_.notify_one();
}

void IpcThread::loop() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Empty here means stopping: calls queued before destruction still run, and the destructor's
      // join waits for them.
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    call();
  }
}

}  // namespace torvanel::host::gtk
