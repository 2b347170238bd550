#include "core/result.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace torvanel {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

std::string last_os_error() { return os_error_text(errno); }

std::string call_error(std::string_view call) { return fmt::format("{}: {}", call, last_os_error()); }

std::string call_error(std::string_view call, std::string_view subject) {
  const std::string error = last_os_error();
  return fmt::format("{} {}: {}", call, subject, error);
}

}  // namespace torvanel
