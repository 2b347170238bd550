// A program that launches the automated browser from a short-lived worker thread and then
// waits to be killed: the browser must not outlive it. Prints "ready <browser pid>".
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "modules/browser/browser_state.hpp"

using namespace torvanel::browser;

int main() {
  BrowserState state;
  pid_t pid = -1;
  std::thread worker([&] {
    auto got = with_browser_session(state, torvanel::json(nullptr),
                                    [](BrowserSession& s) -> torvanel::Result<pid_t> { return s.process.pid(); });
    if (got) pid = *got;
  });
  worker.join();  // the thread that started the browser is gone from here on
  if (pid < 0) return 1;
  std::printf("ready %d\n", static_cast<int>(pid));
  std::fflush(stdout);
  for (;;) ::pause();
}
