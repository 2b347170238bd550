/*
 * Routes each incoming call to the plugin table or the dispatcher, and fans events out to back-end
 * and page listeners. One mutex guards both listener lists, the page-gone hooks and the id counter
 * the two lists share. Fan-out copies the matching entries under that lock and calls them after
 * releasing it, so a callback can re-enter the host, and an entry removed meanwhile may still be
 * called once.
 */
#include "host/host.hpp"

#include <algorithm>
#include <cctype>

namespace torvanel::host {

void Host::invoke(Invocation invocation) {
  // The prefix alone picks the route: a "plugin:" name that no operation takes, or that arrives
  // with no table set, goes straight to the error and never to the dispatcher.
  if (invocation.command.starts_with("plugin:")) {
    if (plugins_ && plugins_->run(invocation)) return;
  } else if (dispatch_ && dispatch_(invocation)) {
    return;
  }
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

void Host::notify_listeners(std::string_view event, const ordered_json& payload) {
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_)
      if (l.event == "*" || l.event == event) targets.push_back(l.fn);
  }
  // Leaving here spares converting the payload, which happens once and is shared by all targets.
  if (targets.empty()) return;
  const json plain(payload);
  // Called outside the lock so a listener may add or remove listeners.
  for (const auto& fn : targets) fn(event, plain);
}

std::uint64_t Host::listen_page(const std::string& window, std::string event, std::uint64_t channel_id) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  page_listeners_.push_back(PageListener{id, window, std::move(event), channel_id});
  return id;
}

void Host::unlisten_page(const std::string& window, std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  // Both id and window must match, so a page cannot remove another window's listener by its id.
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.id == id && l.window == window; });
}

bool Host::has_page_listener(const std::string& window, std::string_view event) {
  std::lock_guard lock(listeners_mutex_);
  // Names are compared exactly: "*" is no wildcard for page listeners, unlike in notify_listeners.
  return std::any_of(page_listeners_.begin(), page_listeners_.end(),
                     [&](const PageListener& l) { return l.window == window && l.event == event; });
}

void Host::on_page_gone(std::function<void(const std::string& window)> hook) {
  std::lock_guard lock(listeners_mutex_);
  page_gone_hooks_.push_back(std::move(hook));
}

void Host::page_gone(const std::string& window) {
  std::vector<std::function<void(const std::string&)>> hooks;
  {
    std::lock_guard lock(listeners_mutex_);
    // Dropped before the hooks run, so a hook that emits an event no longer reaches the old page's
    // listeners.
    std::erase_if(page_listeners_, [&](const PageListener& l) { return l.window == window; });
    hooks = page_gone_hooks_;
  }
  for (const auto& hook : hooks) hook(window);
}

void Host::notify_pages(std::string_view event, const ordered_json& payload, const std::string* only_window) {
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : page_listeners_)
      if (l.event == event && (!only_window || l.window == *only_window)) targets.push_back(l);
  }
  // A listener entry records no epoch, hence the 0.
  for (const auto& l : targets)
    send_channel(
        l.window, l.channel, 0,
        ChannelPayload(std::in_place_index<0>, ordered_json{{"event", event}, {"id", l.id}, {"payload", payload}}),
        Pace::Frame, Framing::Message);
}

bool is_valid_event_name(std::string_view name) {
  // The cast matters: isalnum is undefined for negative char values, which bytes above 127 can be.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace torvanel::host
