#pragma once
// Desktop services that tests start for themselves: a private D-Bus session bus (through
// dbus-run-session, with no activatable services, so nothing starts behind a test's back), a
// gnome-keyring unlocked on it, and a fake notification server that records what it is
// asked to show and can activate a notification like a click would.
//
// GLib keeps one session-bus connection per process, so the bus is one per process too: it
// is started by the first call of session_bus() and lives until the process ends (then the
// bus ends too, since its input was our pipe).
#include <chrono>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/line_reader.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

class SessionBus {
 public:
  const std::string& address() const { return address_; }
  // Starts gnome-keyring's secret service on the bus (once), unlocked with a password given
  // on its standard input. Its keyring files live in a folder of the bus's own.
  void start_keyring();
  // True once `name` has an owner on the bus (polled until `timeout`).
  bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout) const;

 private:
  friend SessionBus& session_bus();
  SessionBus();
  TempDir dir_;
  std::optional<ChildProcess> daemon_;
  std::string address_;
  bool keyring_started_ = false;
};

// The process's private session bus; DBUS_SESSION_BUS_ADDRESS points at it from then on.
SessionBus& session_bus();

// A stand-in for org.freedesktop.Notifications (tests/platform/support/fake_notification_server.py).
// It advertises the capabilities "actions", "body", "body-markup" and "persistence".
class FakeNotificationServer {
 public:
  FakeNotificationServer();   // returns once the server owns its name on the bus
  ~FakeNotificationServer();  // stops it; its name leaves the bus

  // The next Notify call: {id, app_name, replaces_id, app_icon, summary, body, actions,
  // hints, expire_timeout}; nullopt when none arrives in time.
  std::optional<json> next_notification(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Emits ActionInvoked(id, key), as a click on the notification or its button does.
  void invoke(std::uint32_t id, const std::string& action_key);

 private:
  std::optional<ChildProcess> child_;
  std::optional<LineReader> out_;
};

}  // namespace torvanel::testing
