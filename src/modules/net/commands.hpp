#pragma once
// The front end's HTTP proxy commands: ai_http_stream, ai_http_request and lm_ping.
#include <array>

#include "host/command.hpp"

namespace torvanel::net {

Result<json> ai_http_stream(const host::Invocation& inv);
// The body goes out on the `onBody` channel as raw frames before the answer, {"status",
// "headers", "length"} in that order; the page takes the body once it holds `length` bytes.
Result<ordered_json> ai_http_request(const host::Invocation& inv);
Result<json> lm_ping(const host::Invocation& inv);

// Each exchange blocks its task for as long as the peer takes, so it runs on the blocking pool.
inline constexpr std::array<host::CommandRow, 3> kNetCommands{{
    {"ai_http_request", host::Placement::Pool, host::answer<ai_http_request>, "onBody"},
    {"ai_http_stream", host::Placement::Pool, host::answer<ai_http_stream>, "onEvent"},
    {"lm_ping", host::Placement::Pool, host::answer<lm_ping>},
}};

}  // namespace torvanel::net
