/*
 * Runs posted tasks on two sets of threads: workers that loop in one io_context, and a thread pool
 * for work that blocks. The constructor starts the workers, spawn and spawn_blocking post tasks
 * wrapped in a guard that logs escaping exceptions, and shutdown stops and joins both sides once.
 * The destructor goes through shutdown too.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "core/log.hpp"
#include "core/threads.hpp"

namespace torvanel {

namespace {
// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned blocking_size(const Runtime::Options& o) {
  // With 4 cores the default is max(8, 16) = 16 threads; with 1 core it is 8.
  return o.blocking_threads ? o.blocking_threads : std::max(8u, 4 * cores());
}

// A task's escaping exception must not take down a worker; it is logged and dropped.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::get("torvanel_lib::core::runtime")->error("task failed: {}", e.what());
  } catch (...) {
    log::get("torvanel_lib::core::runtime")->error("task failed with an unknown exception");
  }
}
}  // namespace

struct RuntimeWorkers {
  // The guard counts as outstanding work, so run() does not return while the queue is empty;
  // without it the workers could exit before the first task.
  explicit RuntimeWorkers(asio::io_context& io) : guard(asio::make_work_guard(io)) {}
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  std::once_flag stopped;
};

Runtime::Runtime(Options options) : blocking_(blocking_size(options)) {
  unsigned n = options.workers ? options.workers : std::max(2u, cores());
  workers_ = std::make_unique<RuntimeWorkers>(io_);
  for (unsigned i = 0; i < n; ++i) {
    workers_->threads.push_back(threads::spawn("torvanel-runtime-worker", [this] {
      // An exception leaving a handler also leaves run(), so the loop enters it again; a normal
      // return ends the thread.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::get("torvanel_lib::core::runtime")->error("worker caught: {}", e.what());
        }
      }
    }));
  }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::shared() {
  // Deliberately leaked: detached tasks may still run while static destructors do.
  static Runtime* runtime = new Runtime(Options{});
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(io_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::shutdown() {
  if (!workers_) return;
  // A second caller waits here until the first has finished, then does nothing, so an explicit
  // shutdown may be followed by the destructor.
  std::call_once(workers_->stopped, [this] {
    workers_->guard.reset();
    // Must come before the joins, which wait for each worker's run() to return.
    io_.stop();
    for (auto& t : workers_->threads)
      if (t.joinable()) t.join();
    blocking_.stop();
    blocking_.join();
  });
}

}  // namespace torvanel
