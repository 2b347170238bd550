#pragma once
// The one thread that runs the dispatcher for page calls: the main loop hands each call
// here, synchronous handlers run here, and the answers go back to the main loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace torvanel::host::gtk {

class IpcThread {
 public:
  IpcThread();
  ~IpcThread();  // finishes the queued calls, then joins
  IpcThread(const IpcThread&) = delete;
  IpcThread& operator=(const IpcThread&) = delete;

  void post(std::function<void()> call);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace torvanel::host::gtk
