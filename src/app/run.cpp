#include "app/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/application.hpp"
#include "app/cli.hpp"
#include "app/crash_reporting.hpp"
#include "app/exit_cleanup.hpp"
#include "app/launch.hpp"
#include "app/main_window.hpp"
#include "app/notify_helper.hpp"
#include "app/setup.hpp"
#include "app/stop_wait.hpp"
#include "core/app_dirs.hpp"
#include "core/hop_trace.hpp"
#include "core/listen_limits.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "host/app_config.hpp"
#include "host/assets/asset_table.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/gtk_plugins.hpp"
#include "host/headless/headless_host.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/window_state.hpp"
#include "modules/acp/server/server.hpp"

#ifndef TORVANEL_CRASH_ENDPOINT
#define TORVANEL_CRASH_ENDPOINT ""
#endif

namespace torvanel::app {

namespace {

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The application is built on the main thread: its stack (the system's limit, 8 MiB by
// default) is ample, since building the application recurses into nothing deep and the asset
// table is static data, not a value on the stack.

// Start-up failed: the process exits with 101 after saying why.
int fatal_start(std::string_view why) {
  fmt::print(stderr, "fatal: {}\n", why);
  return 101;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

constexpr std::string_view kNoDisplay =
    "torvanel: no display is available (DISPLAY and WAYLAND_DISPLAY are unset, or the display refused the "
    "connection): running without a window, as --headless does.\n";

// WebKitWebDriver drives the app only when the environment asks for it.
bool automation_requested() {
  const char* v = std::getenv("TORVANEL_AUTOMATION");
  return v && std::string_view(v) == "1";
}

// Whether `display` (":1", ":1.0", "unix:1") names a local X server whose socket is there.
bool local_x_server_listens(std::string_view display) {
  if (display.starts_with("unix:")) display.remove_prefix(4);
  if (!display.starts_with(":")) return false;
  display.remove_prefix(1);
  const std::string number(display.substr(0, display.find('.')));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

// Opens the display. When the display exists (the driver started us on it under automation,
// or its server's socket is there), a refused connection is the X server being busy (a loaded
// machine, another client closing): it is tried again for a few seconds before the app falls
// back to running without a window, where a driver's session, or the user, would wait for a
// window that never comes. A display that is not there is given up at once.
bool open_display(int* argc, char*** argv) {
  if (host::gtk::open_display(argc, argv)) return true;
  const char* named = std::getenv("DISPLAY");
  if (!named || !*named || !(automation_requested() || local_x_server_listens(named))) return false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    write_stderr(fmt::format("torvanel: the display {} refused the connection; trying again\n", named));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (host::gtk::open_display(argc, argv)) return true;
  }
  return false;
}

// A second stop signal while the clean-up runs ends the process at once.
void exit_at_once(int sig) { _exit(128 + sig); }

void second_signal_exits_at_once() {
  struct sigaction action {};
  action.sa_handler = exit_at_once;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The desktop: the GTK host with its main window, until the application exits.
int run_desktop(const CommandLine& cl, const LaunchFacts& facts, const std::vector<std::string>& args) {
  host::gtk::GtkHostOptions options;
  options.automation = automation_requested();
  options.web_data_dir = (app_dirs::data_dir() / "webview").string();
  options.preview_data_dir = (app_dirs::data_dir() / "preview-webview").string();
  options.assets = &host::assets::embedded_assets();
  host::gtk::GtkHost host(std::move(options));
  hop_trace::mark("host");
  auto plugins =
      host::plugins::install_plugins(host, {args}, [&](host::PluginTable& table, host::plugins::PluginContext& ctx) {
        host::gtk::register_gtk_plugins(table, ctx, host);
      });
  auto built = build_application(host, cl, facts);
  if (!built) return fatal_start(built.error());
  auto app = std::move(*built);
  hop_trace::mark("app-built");
  host.set_app_context(&app->ctx);
  log::get("torvanel_lib")->info("Torvanel {} started (headless={}, dock={})", kVersion, cl.headless, cl.dock);

  auto spec = host::main_window_spec();
  // A headless window is made hidden: shown and then hidden, it would flash on the screen.
  if (cl.headless) spec.visible = false;
  const auto monitors = host.monitors();
  host::plugins::apply_recorded_size(spec, monitors.empty() ? 1.0 : monitors.front().scale_factor);
  if (auto created = host.create_window(spec); !created)
    return fatal_start(fmt::format("building the application failed: {}", created.error()));
  // The window's last geometry is a convenience: without a readable record the window opens
  // at its default size, and a record that cannot be written costs only that next time.
  discard(host::plugins::restore_window_state(host, "main", host::plugins::kStateAllButVisible));
  host.set_before_close(
      [&host] { discard(host::plugins::save_window_states(host, host::plugins::kStateAllButVisible)); });
  hop_trace::mark("window-created");
  setup_app(host, app->ctx, cl);
  hop_trace::mark("setup-done");
  int code = host.run();
  // The loop has ended: this is the exit, never a close request the page could still refuse.
  second_signal_exits_at_once();
  run_exit_cleanup(app->ctx);
  return code;
}

// Headless without a display: windows are records; the application lives until a stop
// signal or an exit request, then cleans up.
int run_headless(const CommandLine& cl, const LaunchFacts& facts, const std::vector<std::string>& args) {
  if (!install_stop_wait()) return fatal_start("cannot create the stop pipe");
  host::HeadlessHost host;
  auto plugins = host::plugins::install_plugins(host, {args});
  auto built = build_application(host, cl, facts);
  if (!built) return fatal_start(built.error());
  auto app = std::move(*built);
  log::get("torvanel_lib")->info("Torvanel {} started (headless={}, dock={})", kVersion, cl.headless, cl.dock);
  host.set_exit_handler(request_stop);
  setup_app(host, app->ctx, cl);
  const StopCause cause = wait_for_stop();
  if (cause.signal != 0) log::get("torvanel_lib")->info("stopping on signal {}", cause.signal);
  else log::get("torvanel_lib")->info("stopping on an exit request");
  run_exit_cleanup(app->ctx);
  return cause.exit_code;
}

// The ACP agent mode: its run time and the server, nothing else (no host, no services, no
// crash reporting, no states); logs go to standard error only. A run time that cannot be
// built ends the mode at once, quietly.
int run_acp_mode() {
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  try {
    (void)Runtime::shared();
  } catch (const std::exception&) {
    return 0;
  }
  return acp::run_acp_server();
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
    case Mode::Version: write_stdout(kVersionLine); return 0;
    case Mode::Acp: return run_acp_mode();
    case Mode::Usage: write_stdout(kUsageText); return 0;
    case Mode::Desktop: break;
  }

  hop_trace::mark("main");
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  // The window needs a display. Headless mode uses one when there is one (the page stays
  // loaded in the hidden window); without one, both modes run on the headless host.
  bool display = open_display(&argc, &argv);
  if (!display && !cl.headless) write_stderr(kNoDisplay);

  hop_trace::mark("display");
  LaunchFacts facts = compute_launch_facts(cl.rest);
  init_crash_reporting(TORVANEL_CRASH_ENDPOINT, fmt::format("torvanel@{}", kVersion));
  log::init_file_logging();
  return display ? run_desktop(cl, facts, args) : run_headless(cl, facts, args);
}

}  // namespace torvanel::app
