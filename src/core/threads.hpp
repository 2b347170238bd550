#pragma once
// Named threads. Linux keeps 15 bytes of a thread's name; the full name lives in our own
// registry (and in logs), the OS name is its first 15 bytes.
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace torvanel::threads {

inline constexpr std::size_t kOsNameLimit = 15;

// Names the calling thread: registry entry plus the OS name.
void set_current_name(std::string_view full_name);
// The full name of the calling thread, or "" when it was never named.
std::string current_name();
// Full names of the named threads that are alive now (for tests and diagnostics).
std::vector<std::string> live_names();
// The first 15 bytes, cut back to a UTF-8 boundary.
std::string os_name_for(std::string_view full_name);

// Starts a thread that carries `full_name` for its whole life.
template <class F>
std::thread spawn(std::string full_name, F&& body) {
  return std::thread([name = std::move(full_name), fn = std::forward<F>(body)]() mutable {
    set_current_name(name);
    fn();
    set_current_name({});
  });
}

}  // namespace torvanel::threads
