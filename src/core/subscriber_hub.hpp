#pragma once
// A subscriber hub: the followers of each session's events, behind one lock. The control
// server's event-stream route adds a subscriber per client; turns started outside the page
// (schedules, the control plane's own turns) deliver their events through it.
//
// Header-only and in the core on purpose: the harness's event sinks publish here without
// linking the server.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace torvanel {

// The sending end of one subscriber's event channel: false once its receiver is gone (or
// will take no more). Never blocks.
using EventSender = std::function<bool(const json& event)>;

struct Subscriber {
  std::string session_id;  // the session it follows, compared byte for byte
  EventSender send;
  std::uint64_t id = 0;  // unique within its hub, from 1; 0 for a subscriber without one
  // Makes the stream look at the server's state now (a rotation or a stop) instead of at its
  // next pass; may be empty.
  std::function<void()> wake;
};

struct SubscriberHub {
  std::mutex mutex;
  std::vector<Subscriber> subscribers;  // in registration order
  std::atomic<std::uint64_t> next_id{0};

  // A fresh id (the first is 1); outside the lock.
  std::uint64_t take_id() { return next_id.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::size_t size() {
    std::lock_guard lock(mutex);
    return subscribers.size();
  }
};

// Appends a subscriber; events published from now on reach it.
inline void register_subscriber(SubscriberHub& hub, Subscriber subscriber) {
  std::lock_guard lock(hub.mutex);
  hub.subscribers.push_back(std::move(subscriber));
}

// Removes every subscriber with that id, keeping the order of the others.
inline void unregister_subscriber(SubscriberHub& hub, std::uint64_t id) {
  std::lock_guard lock(hub.mutex);
  std::erase_if(hub.subscribers, [&](const Subscriber& s) { return s.id == id; });
}

// Hands a copy of `event` to every subscriber of `session_id`, in order, in one pass under the
// lock; a subscriber whose receiver is gone is removed. Never waits on a stream.
inline void publish_session_event(SubscriberHub& hub, std::string_view session_id, const json& event) {
  std::lock_guard lock(hub.mutex);
  std::erase_if(hub.subscribers, [&](const Subscriber& s) {
    if (s.session_id != session_id) return false;
    return !s.send || !s.send(event);
  });
}

// Wakes every subscriber's stream (after the server's epoch or stop flag changed).
inline void wake_subscribers(SubscriberHub& hub) {
  std::lock_guard lock(hub.mutex);
  for (const auto& s : hub.subscribers)
    if (s.wake) s.wake();
}

}  // namespace torvanel
