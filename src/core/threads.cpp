/*
 * Keeps each thread's full name in a thread-local string and in a shared map keyed by thread id,
 * and gives the system a shortened copy. Only the map is shared, so g_mutex must be held around
 * every use of registry().
 */
#include "core/threads.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace torvanel::threads {

namespace {
std::mutex g_mutex;
std::map<long, std::string>& registry() {
  // Never deleted, so threads still running while the process exits can use it.
  static auto* r = new std::map<long, std::string>();
  return *r;
}
thread_local std::string t_name;
}  // namespace

std::string os_name_for(std::string_view full_name) {
  std::size_t n = std::min(full_name.size(), kOsNameLimit);
  // Never cut inside a multi-byte UTF-8 sequence.
  while (n > 0 && n < full_name.size() && (static_cast<unsigned char>(full_name[n]) & 0xC0) == 0x80) --n;
  return std::string(full_name.substr(0, n));
}

void set_current_name(std::string_view full_name) {
  long tid = static_cast<long>(::syscall(SYS_gettid));
  t_name = std::string(full_name);
  {
    std::lock_guard lock(g_mutex);
    if (full_name.empty()) registry().erase(tid);
    else registry()[tid] = t_name;
  }
  // An empty name removes the map entry but leaves the system's name unchanged.
  if (!full_name.empty()) pthread_setname_np(pthread_self(), os_name_for(full_name).c_str());
}

// Reads only the calling thread's own copy, so it needs no lock.
std::string current_name() { return t_name; }

std::vector<std::string> live_names() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  for (const auto& [tid, name] : registry()) out.push_back(name);
  return out;
}

}  // namespace torvanel::threads
