#pragma once
// The control server's subscriber hub: the followers of each session's events, behind one
// lock. The server's event-stream route adds a subscriber per client; turns started outside
// the page (schedules, the control plane's own turns) deliver their events through it.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace torvanel::control {

// The sending end of one subscriber's event channel: false once its receiver is gone.
using EventSender = std::function<bool(const json& event)>;

struct Subscriber {
  std::string session_id;  // the session it follows
  EventSender send;
};

struct SubscriberHub {
  std::mutex mutex;
  std::vector<Subscriber> subscribers;  // in registration order
};

}  // namespace torvanel::control
