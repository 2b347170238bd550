/*
 * Both ways to stop end in one pipe byte: a signal writes its own number, a request writes 0 and
 * leaves its exit code in an atomic.
 */
#include "app/stop_wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace torvanel::app {

namespace {

int g_stop_pipe[2] = {-1, -1};
std::atomic<bool> g_stopping{false};
std::atomic<int> g_exit_code{0};

void on_stop_signal(int sig) {
  // The first signal finds false and goes on to the pipe; a later one exits with 128 + sig, so
  // SIGINT (2) gives 130.
  if (g_stopping.exchange(true)) _exit(128 + sig);
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_stop_pipe[1], &byte, 1);
}

}  // namespace

bool install_stop_wait() {
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  return true;
}

void request_stop(int code) {
  // Stored before the write, so the woken reader finds it.
  g_exit_code = code;
  const unsigned char byte = 0;
  (void)!::write(g_stop_pipe[1], &byte, 1);
}

StopCause wait_for_stop() {
  unsigned char byte = 0;
  while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  g_stopping = true;
  if (byte != 0) return {byte, 0};
  return {0, g_exit_code.load()};
}

}  // namespace torvanel::app
