/*
 * Hands closures to the GLib main loop, and keeps the main thread's id and a running flag for
 * callers that wait on it.
 */
#include "host/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace torvanel::host::gtk {

namespace {
std::atomic<bool> g_running{true};
std::thread::id g_main_thread;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_to_main(std::function<void()> task) {
  // Default priority keeps tasks from waiting behind redraws, as idle priority would. GLib calls
  // free_task when the source goes, whether or not it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void main_loop_stopped() { g_running = false; }
bool main_loop_running() { return g_running; }

}  // namespace torvanel::host::gtk
