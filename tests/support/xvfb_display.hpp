#pragma once
// A private X server for tests and benchmarks of the window host: Xvfb picks a free display
// number itself (-displayfd) and writes it on its standard output; DISPLAY points at it for
// the process until stop().
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace torvanel::testing {

class XvfbDisplay {
 public:
  struct Options {
    std::string screen = "1280x1024x24";
    std::vector<std::string> extra_args;  // such as {"-extension", "XTEST"}
    bool export_display = true;           // false: DISPLAY is left as it is
  };

  // Empty display() when Xvfb could not start.
  XvfbDisplay() : XvfbDisplay(Options{}) {}
  explicit XvfbDisplay(const Options& options) {
    ProcessSpec spec;
    spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", options.screen, "-nolisten", "tcp"};
    spec.argv.insert(spec.argv.end(), options.extra_args.begin(), options.extra_args.end());
    auto server = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Inherit});
    if (!server) return;
    server_.emplace(std::move(*server));
    std::string number;
    char c;
    // The pipe stays open while the server runs: a late write to it never meets a closed end.
    while (::read(server_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    display_ = ":" + number;
    if (!options.export_display) return;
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
