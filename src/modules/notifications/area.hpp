#pragma once
// The notifications area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/notifications/notifications.hpp"

namespace torvanel::notifications {

constexpr auto commands() { return kNotificationCommands; }

}  // namespace torvanel::notifications
