#pragma once
// The router's answer before it is written: a status and a JSON body, an unknown route, a bad
// request (answered by the server with its wrapper) or the session's event stream.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::control {

struct ControlServerContext;
struct ControlRequest;

struct RouteReply {
  enum class Kind { NotFound, Answer, BadRequest, Events } kind = Kind::NotFound;
  unsigned status = 0;      // Answer
  json body;                // Answer
  std::string message;      // BadRequest
  std::uint64_t after = 0;  // Events: replay after this sequence number
};

// Does the route's work on the calling thread; the event stream is left to the caller.
RouteReply route_request(ControlServerContext& ctx, const ControlRequest& request);

// An approval word, trimmed, ASCII lower-cased, "_" read as "-": "allow-once", "allow-session",
// "allow-always", or "deny" for every other word.
std::string_view parse_approval_decision(std::string_view word);

}  // namespace torvanel::control
