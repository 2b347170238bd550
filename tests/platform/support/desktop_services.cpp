/*
 * Starts the desktop services that platform tests talk to, as child processes on a private D-Bus
 * session bus. The bus comes first: its address goes into this process's environment and is passed
 * to the keyring daemon, the name queries and the fake notification server. The bus and the
 * notification server live as long as their standard input stays open. A service that fails to
 * start throws, so a test does not go on without it.
 */
#include "platform/support/desktop_services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace torvanel::testing {

namespace fs = std::filesystem;

namespace {

// A session bus that activates nothing: services exist only when a test starts them.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr auto kStartLimit = std::chrono::seconds(20);

[[noreturn]] void fatal(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

// Also sets `DBUS_SESSION_BUS_ADDRESS` for the whole process, so it has to run before any code
// here connects to the session bus: GLib keeps the shared connection it opened first.
SessionBus::SessionBus() {
  fs::path config = dir_.write("bus.conf", kBusConfig);
  ProcessSpec spec;
  // The shell prints the address of the new bus and then turns into `cat`, which waits on the
  // input pipe. When that pipe closes, `cat` ends, and `dbus-run-session` takes the bus down with
  // it.
  spec.argv = {"dbus-run-session",
               "--config-file=" + config.string(),
               "--",
               "/bin/sh",
               "-c",
               "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
  auto child = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  if (!child) fatal("dbus-run-session: " + child.error());
  LineReader out(std::move(child->stdout_pipe()));
  auto address = out.next(kStartLimit);
  if (!address || address->empty()) fatal("dbus-run-session printed no bus address");
  address_ = *address;
  daemon_.emplace(std::move(*child));  // its stdin stays open: the bus lives while we do
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus& session_bus() {
  // Never destroyed: GLib ends a process whose session bus goes away (SIGTERM), so the bus
  // must outlive every GLib user here. It ends with the process, when its input closes.
  static SessionBus* bus = new SessionBus();
  return *bus;
}

void SessionBus::start_keyring() {
  // The flag is set only at the very end, so a start that threw is tried again on the next call.
  if (keyring_started_) return;
  // The daemon gets its own home and runtime folders, so it works on a fresh keyring and not on
  // that of the user running the tests.
  fs::path home = dir_.path() / "keyring-home";
  fs::path runtime = dir_.path() / "keyring-runtime";
  fs::create_directories(home / ".local/share");
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ProcessSpec spec;
  // `--unlock` reads the password from standard input, which is why `stdin_bytes` is set below.
  // With `--daemonize` the started process returns while the daemon goes on in the background.
  spec.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"};
  spec.env.set("HOME", home.string())
      .set("XDG_DATA_HOME", (home / ".local/share").string())
      .set("XDG_RUNTIME_DIR", runtime.string())
      .set("DBUS_SESSION_BUS_ADDRESS", address_);
  spec.stdin_bytes = "torvanel-test-password";
  spec.timeout = kStartLimit;
  spec.drain_after_exit = std::chrono::seconds(1);
  auto run = run_process(spec);
  if (!run) fatal("gnome-keyring-daemon: " + run.error());
  if (run->exit_code != 0) fatal("gnome-keyring-daemon failed: " + run->err);
  // The daemon may return before it owns its name on the bus.
  if (!wait_for_name("org.freedesktop.secrets", kStartLimit))
    fatal("gnome-keyring never took its bus name: " + run->err);
  keyring_started_ = true;
}

// Asks the bus every 50 ms until the name has an owner; a failed query counts as "not yet". The
// deadline is checked only before a query, so a slow last one can run past it, and a timeout of
// zero returns false without asking.
bool SessionBus::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessSpec ask;
  ask.argv = {"dbus-send",
              "--session",
              "--print-reply",
              "--dest=org.freedesktop.DBus",
              "/org/freedesktop/DBus",
              "org.freedesktop.DBus.NameHasOwner",
              "string:" + name};
  ask.env.set("DBUS_SESSION_BUS_ADDRESS", address_);
  ask.timeout = std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = run_process(ask);
    if (reply && reply->out.find("boolean true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

FakeNotificationServer::FakeNotificationServer() {
  ProcessSpec spec;
  spec.argv = {"/usr/bin/python3",
               std::string(TORVANEL_SOURCE_DIR) + "/tests/platform/support/fake_notification_server.py"};
  // Calling `session_bus()` here starts the bus if no test has done so yet.
  spec.env.set("DBUS_SESSION_BUS_ADDRESS", session_bus().address());
  auto child = spawn_process(spec, ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  if (!child) fatal("fake notification server: " + child.error());
  // The output pipe has to be taken out before the child itself is moved into `child_`.
  out_.emplace(std::move(child->stdout_pipe()));
  child_.emplace(std::move(*child));
  // The server prints this line once it is up, so a test can send a notification as soon as the
  // constructor returns.
  auto ready = out_->next(kStartLimit);
  if (!ready || *ready != "ready") fatal("the fake notification server did not start");
}

FakeNotificationServer::~FakeNotificationServer() {
  // Must come before the wait: with the pipe still open the server would not exit, and `wait`
  // would not return.
  child_->stdin_pipe().reset();  // it exits at the end of its input
  (void)child_->wait();
}

// Gives nullopt both when no line arrives in time and when the line is not JSON; in the second
// case the line has been consumed.
std::optional<json> FakeNotificationServer::next_notification(std::chrono::milliseconds timeout) {
  auto line = out_->next(timeout);
  if (!line) return std::nullopt;
  auto value = parse_json(*line);
  if (!value) return std::nullopt;
  return *value;
}

// Sends one text line, so `invoke(7, "open")` writes `invoke 7 open`. The newline ends the
// command, so the key must not contain one. A partial write counts as a failure and is not
// continued.
void FakeNotificationServer::invoke(std::uint32_t id, const std::string& action_key) {
  std::string line = "invoke " + std::to_string(id) + " " + action_key + "\n";
  if (::write(child_->stdin_pipe().get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    fatal("could not write to the fake notification server");
}

}  // namespace torvanel::testing
