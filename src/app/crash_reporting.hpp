#pragma once
// Crash and error reporting. The endpoint is a build-time setting (TORVANEL_CRASH_ENDPOINT);
// empty leaves the reporting client disabled. A fatal signal always leaves a backtrace on
// standard error.
#include <string>
#include <string_view>

namespace torvanel::app {

struct CrashReporting {
  bool enabled = false;
  std::string endpoint;
  std::string release;  // "torvanel@0.1.0"
};

// True for the client-key address form: scheme "://" 32 lower-case hex digits "@" host "/" digits.
bool is_valid_crash_endpoint(std::string_view endpoint);

CrashReporting init_crash_reporting(std::string_view endpoint, std::string_view release);

}  // namespace torvanel::app
