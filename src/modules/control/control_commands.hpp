#pragma once
// The control plane's commands and its start-up step.
#include <array>
#include <cstdint>
#include <memory>

#include "host/command.hpp"
#include "modules/control/control_server.hpp"

namespace torvanel::control {

// () -> {enabled, bindLan, url, token, tokenPath, bind, subscribers, sessions, dockRunning}, in
// this order; `dockRunning` is true while this program's own dock (--dock) runs.
host::Answer control_status(const host::Invocation& inv);
// {enabled, bindLan} -> {enabled, url, bind}: saves the preferences, stops the running server
// (its port is free again at once) and starts a new one when enabled.
host::Answer control_configure(const host::Invocation& inv);
// () -> the new token, written to the token file; the running server takes it at once and its
// open streams end.
host::Answer control_rotate_token(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> kControlCommands{{
    {"control_status", host::Placement::Pool, host::answer<control_status>},
    {"control_configure", host::Placement::Pool, host::answer<control_configure>},
    {"control_rotate_token", host::Placement::Pool, host::answer<control_rotate_token>},
}};

// The running server's hub, or none (what turn sinks publish to).
std::shared_ptr<SubscriberHub> running_hub(host::AppContext& app);

// The start-up step: reads the preferences and, when enabled, starts the server on `port`
// (a free port when it is taken), logging where it listens or why it does not.
void setup_control_plane(host::AppContext& app, std::uint16_t port = kDefaultControlPort);

}  // namespace torvanel::control
