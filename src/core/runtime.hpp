#pragma once
// The shared asynchronous run time: an Asio io_context served by worker threads (network,
// timers, coroutines) and a separate blocking pool for file, git, database and process work.
// Created on first use; lives until process exit or shutdown().
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace torvanel {

namespace asio = boost::asio;

class Runtime {
 public:
  struct Options {
    unsigned workers = 0;           // 0: one per core, at least 2
    unsigned blocking_threads = 0;  // 0: 4 per core, at least 8
  };

  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide run time, created on first call.
  static Runtime& shared();

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  // Runs `fn` on the blocking pool and gives its result as a future.
  template <class F>
  auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    asio::post(blocking_, [task] { (*task)(); });
    return future;
  }

  // Stops the workers after the queued work; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::unique_ptr<struct RuntimeWorkers> workers_;
};

}  // namespace torvanel
