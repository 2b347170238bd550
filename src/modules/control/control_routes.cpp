#include "modules/control/control_server.hpp"
#include "modules/control/event_stream.hpp"
#include "modules/harness/journal/journal.hpp"

namespace torvanel::control {

// The event stream is the one route so far; every other request is not found.
asio::awaitable<RouteOutcome> route_control_request(ControlConnection& connection, const ControlRequest& request) {
  const auto& s = request.segments;
  if (request.method == "GET" && s.size() == 3 && s[0] == "sessions" && s[2] == "events") {
    std::uint64_t after = harness::parse_query_u64(find_query_param(request.query, "after")).value_or(0);
    auto served = co_await serve_session_events(connection, s[1], after);
    if (!served) co_return RouteOutcome{RouteOutcome::Kind::BadRequest, served.error()};
    co_return RouteOutcome{RouteOutcome::Kind::Handled, {}};
  }
  co_return RouteOutcome{RouteOutcome::Kind::NotFound, {}};
}

}  // namespace torvanel::control
