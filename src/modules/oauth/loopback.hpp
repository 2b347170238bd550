#pragma once
// The back-end half of the browser sign-in: a one-shot HTTP listener on 127.0.0.1 that waits
// for the provider's redirect to /callback carrying the flow's state, answers it with a small
// page, and hands code, state and error to the page in the event "torvanel://oauth-callback".
// The page checks state again and exchanges the code. Any other request, a /callback without
// the flow's state included, gets an error page and the wait goes on; connections are served
// at once, each with a short deadline for its request.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::host {
class Host;
}

namespace torvanel::oauth {

inline constexpr std::string_view kCallbackEvent = "torvanel://oauth-callback";
inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct LoopbackOptions {
  // How long the listener waits for the callback before it closes without an event.
  std::chrono::milliseconds wait_limit{std::chrono::seconds(300)};
  // How long one connection may take to send its request head; a silent one counts as empty.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(2)};
};

struct LoopbackListener {
  std::uint16_t port = 0;
  std::string redirect_uri;  // "http://127.0.0.1:<port>/callback"
};

// Binds the listener and starts the thread "torvanel-oauth-loopback" that serves it; returns
// at once. `state` is the flow's (never empty). Events go to `host`, which must outlive the wait.
Result<LoopbackListener> start_loopback(host::Host* host, std::string state, LoopbackOptions options = {});

// {state} -> {port, redirect_uri}
Result<ordered_json> start_oauth_loopback(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kOauthCommands{{
    {"start_oauth_loopback", host::Placement::Pool, host::answer<start_oauth_loopback>},
}};

}  // namespace torvanel::oauth
