#pragma once
// Desktop notifications for the page: an agent finished, asks a question, needs a permission
// or failed. A notification carries one button; activating it (or the notification itself)
// brings the main window forward and raises "torvanel:notification-activated" {id,
// sessionId, kind} so the page can open the session it concerns.
#include <array>
#include <string>
#include <string_view>

#include "host/command.hpp"
#include "platform/notify/desktop_notifier.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::notifications {

inline constexpr std::string_view kActivatedEvent = "torvanel:notification-activated";

// The `payload` argument of torv_notify: seven strings, as an object (other members ignored)
// or as an array of seven in this order.
struct NotifyPayload {
  std::string id;
  std::string session_id;
  std::string kind;
  std::string title;
  std::string body;
  std::string chat_title;
  std::string action;
};

Result<NotifyPayload> read_notify_payload(const json& value);

// The notification shown for `payload`: the kind's button label, duration and urgency, the
// three text lines, and an activation that presents "main" and raises the event on `host`.
platform::notify::Notification build_notification(const NotifyPayload& payload, host::Host* host);

// What an activation does: present "main", then raise the event. Failures are ignored.
void on_activated(host::Host* host, const NotifyPayload& payload);

// {shown, hint}: whether the server took it, and why not.
Result<ordered_json> torv_notify(const host::Invocation& inv);
Result<json> torv_notify_supported(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kNotificationCommands{{
    {"torv_notify", host::Placement::Pool, host::answer<torv_notify>},
    {"torv_notify_supported", host::Placement::Pool, host::answer<torv_notify_supported>},
}};

}  // namespace torvanel::notifications
