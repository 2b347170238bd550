#include "host/host.hpp"

#include <algorithm>
#include <cctype>

namespace torvanel::host {

void Host::invoke(Invocation invocation) {
  if (dispatch_ && dispatch_(invocation)) return;
  invocation.respond(fail(fmt::format("Command {} not found", invocation.command)));
}

std::uint64_t Host::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(listener)});
  return id;
}

void Host::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void Host::notify_listeners(std::string_view event, const json& payload) {
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_)
      if (l.event == "*" || l.event == event) targets.push_back(l.fn);
  }
  // Called outside the lock so a listener may add or remove listeners.
  for (const auto& fn : targets) fn(event, payload);
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace torvanel::host
