#pragma once
// The GTK main loop owns the main thread and only it touches GTK. Work from other threads is
// handed to it here.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

#include "core/result.hpp"

namespace torvanel::host::gtk {

// Queues `task` on the main loop, also when called on the main thread (so a caller never
// re-enters a GTK handler that is running).
void post_to_main(std::function<void()> task);

// The calling thread becomes the main thread (the one that runs the GTK loop).
void mark_main_thread();
bool on_main_thread();

// Marks the main loop as gone: waits in run_on_main stop with an error from then on.
void main_loop_stopped();
bool main_loop_running();

// Runs `fn` on the main thread and waits for its value. Called on the main thread it runs
// `fn` directly. Fails when the main loop has ended.
template <class F>
auto run_on_main(F&& fn) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto future = task->get_future();
  post_to_main([task] { (*task)(); });
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (!main_loop_running()) return fail("the window system has stopped");
  if constexpr (std::is_void_v<R>) {
    future.get();
    return {};
  } else {
    return future.get();
  }
}

}  // namespace torvanel::host::gtk
