#include "app/crash_reporting.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace torvanel::app {

namespace {
void on_fatal_signal(int sig) {
  static const char header[] = "torvanel: fatal signal, backtrace:\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, header, sizeof header - 1);
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
}  // namespace

bool is_valid_crash_endpoint(std::string_view e) {
  auto scheme_end = e.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  auto rest = e.substr(scheme_end + 3);
  auto at = rest.find('@');
  if (at != 32) return false;
  auto key = rest.substr(0, 32);
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
    return false;
  auto host_path = rest.substr(33);
  auto slash = host_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  auto project = host_path.substr(slash + 1);
  return !project.empty() && std::all_of(project.begin(), project.end(),
                                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

CrashReporting init_crash_reporting(std::string_view endpoint, std::string_view release) {
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, on_fatal_signal);
  CrashReporting r;
  r.release = std::string(release);
  r.endpoint = std::string(endpoint);
  r.enabled = !endpoint.empty() && is_valid_crash_endpoint(endpoint);
  return r;
}

}  // namespace torvanel::app
