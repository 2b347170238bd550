/*
 * Handles running short of descriptors or connection places. The cap follows the soft descriptor
 * limit, so that limit must be raised before the cap is computed. Slots count open connections
 * atomically, and a refused connection is answered and closed without blocking.
 */
#include "core/listen_limits.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvanel {

bool accept_error_is_transient(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
    case EAGAIN: return true;
    default: return false;
  }
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t listener_connection_cap() {
  rlimit limit{};
  std::size_t soft = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    soft = static_cast<std::size_t>(limit.rlim_cur);
  // A soft limit of 1024 gives 256, and 40 gives 16.
  return std::clamp<std::size_t>(soft / 4, 16, 1024);
}

std::chrono::milliseconds AcceptBackoff::next() {
  wait_ = wait_.count() == 0 ? std::chrono::milliseconds(10) : std::min(wait_ * 2, std::chrono::milliseconds(1000));
  return wait_;
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take() {
  std::size_t now = open_->load();
  do {
    // A failed exchange reloads the count into now, so the cap is checked again before each retry.
    if (now >= cap_) return std::nullopt;
  } while (!open_->compare_exchange_weak(now, now + 1));
  return Slot(open_);
}

std::string_view busy_answer() {
  // The content-length must equal the body's byte count, so change both together.
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "content-type: application/json\r\n"
      "content-length: 73\r\n"
      "retry-after: 1\r\n"
      "connection: close\r\n"
      "\r\n"
      R"({"detail":"Too many open connections; try again shortly.","error":"busy"})";
  return kAnswer;
}

void refuse_connection(int fd, std::string_view answer) {
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  // At most 16 reads, 64 KiB in all, so a client that keeps sending cannot hold the caller.
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

}  // namespace torvanel
