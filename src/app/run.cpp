#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/application.hpp"
#include "app/cli.hpp"
#include "app/crash_reporting.hpp"
#include "app/launch.hpp"
#include "app/notify_helper.hpp"
#include "core/log.hpp"
#include "host/headless/headless_host.hpp"

#ifndef TORVANEL_CRASH_ENDPOINT
#define TORVANEL_CRASH_ENDPOINT ""
#endif

namespace torvanel::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct ContextJob {
  host::Host* host;
  const CommandLine* command_line;
  const LaunchFacts* facts;
  std::unique_ptr<Application> app;
};

// The application context is built on its own thread with an 8 MiB stack, then joined.
std::unique_ptr<Application> build_on_large_stack(host::Host& host, const CommandLine& cl, const LaunchFacts& facts) {
  ContextJob job{&host, &cl, &facts, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<ContextJob*>(p);
    j->app = build_application(*j->host, *j->command_line, *j->facts);
    return nullptr;
  };
  if (int rc = pthread_create(&thread, &attr, body, &job); rc != 0) {
    pthread_attr_destroy(&attr);
    fmt::print(stderr, "fatal: failed to spawn the thread with the 8 MiB stack: {}\n", os_error_text(rc));
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.app) {
    fmt::print(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(job.app);
}

// Until the window host exists the application runs on the headless host and lives until it
// is asked to stop.
int run_until_signalled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  int sig = 0;
  sigwait(&set, &sig);
  log::get("torvanel_lib")->info("stopping on signal {}", sig);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  CommandLine cl = parse_command_line(args);

  switch (cl.mode) {
    case Mode::NotifyHelper:
      if (cl.notify_has_message) write_terminal_notification(cl.notify_title, cl.notify_body);
      write_stdout("{}");
      return 0;
    case Mode::Version:
      write_stdout(kVersionLine);
      return 0;
    case Mode::Usage:
      write_stdout(kUsageText);
      return 0;
    case Mode::Desktop:
      break;
  }

  // Signals the run loop waits for are blocked before any thread starts, so every thread
  // inherits the mask and only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  LaunchFacts facts = compute_launch_facts(cl.rest);
  init_crash_reporting(TORVANEL_CRASH_ENDPOINT, fmt::format("torvanel@{}", kVersion));
  log::init_file_logging();

  host::HeadlessHost host;
  auto app = build_on_large_stack(host, cl, facts);
  log::get("torvanel_lib")->info("Torvanel {} started (headless={}, dock={})", kVersion, cl.headless, cl.dock);
  return run_until_signalled();
}

}  // namespace torvanel::app
