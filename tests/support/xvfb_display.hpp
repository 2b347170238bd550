#pragma once
// A private X server for tests and benchmarks of the window host: Xvfb picks a free display
// number itself (-displayfd) and writes it on its standard output; DISPLAY points at it for
// the process until stop().
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/process.hpp"

namespace torvanel::testing {

class XvfbDisplay {
 public:
  // Empty display() when Xvfb could not start.
  XvfbDisplay() {
    ProcessSpec spec;
    spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    auto server = spawn_process(spec, ChildStdio{Stdio::null, Stdio::pipe, Stdio::inherit});
    if (!server) return;
    server_.emplace(std::move(*server));
    std::string number;
    char c;
    // The pipe stays open while the server runs: a late write to it never meets a closed end.
    while (::read(server_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& display() const { return display_; }
  void stop() {
    if (!server_) return;
    (void)server_->signal(SIGTERM);
    (void)server_->wait();
    server_.reset();
  }

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
};

}  // namespace torvanel::testing
