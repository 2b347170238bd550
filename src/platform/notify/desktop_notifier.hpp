#pragma once
// Desktop notifications through libnotify (the org.freedesktop.Notifications service on the
// session bus), with one button and an activation callback.
//
// libnotify is not thread-safe and delivers button clicks through the GLib main context its
// bus proxy was made in. So every libnotify call runs on one thread of our own,
// "torvanel-notify", which runs its own GMainContext: activations arrive the same way in the
// desktop app (whose main thread runs GTK) and headless or in tests (where nothing else runs
// a GLib loop). Other code that wants libnotify must come through here.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::platform::notify {

enum class Urgency { Low, Normal, Critical };

inline constexpr int kServerDefaultTimeout = -1;

struct Notification {
  std::string app_name;
  std::string desktop_entry;  // the "desktop-entry" hint: our application id
  std::string summary;        // plain text
  std::string body;           // plain text, lines separated by "\n"; escaped when the server reads markup
  int timeout_ms = kServerDefaultTimeout;
  Urgency urgency = Urgency::Normal;
  bool resident = false;   // stays in the server's list after activation
  std::string sound_name;  // the "sound-name" hint; empty: none
  std::string button_key;  // the button's action key; empty: no button
  std::string button_label;
  // Called on the notifier's thread when the notification body ("default") or the button
  // (button_key) is activated, with that key. Lives as long as the server keeps the
  // notification. Unset: the notification cannot be activated (and has no button).
  std::function<void(std::string_view action_key)> on_activate;
};

// Shows the notification and returns once the server accepted it. Failure: "D-Bus error: "
// followed by the bus or server message (no notification server, no session bus ...).
// Failure without a desktop session bus is "D-Bus error: no desktop session bus is running",
// and no bus is started for it.
Status show(Notification notification);

// Whether a notification server can take a notification now: one owns the service's name on
// the session bus, or the bus can start one. Failure says why, as `show` would.
Status server_available();

}  // namespace torvanel::platform::notify
