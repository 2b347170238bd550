#pragma once
// Is git installed on a target and at least 2.23? The answer (failures included) is kept for
// 60 seconds per target, so repeated commands spare a version run each time.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/git/error.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

// The version in `git --version` output: the first blank-separated word that begins with an
// ASCII digit, cut to its first three "."-parts ("2.45.1.windows.1" -> "2.45.1"); "unknown"
// when there is none.
std::string parse_git_version(std::string_view version_output);

// Compares part by part over the parts of `minimum`; a missing or non-numeric part is 0.
bool git_version_at_least(std::string_view found, std::string_view minimum);

class GitAvailabilityCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{60};

  // `clock` defaults to the steady clock.
  explicit GitAvailabilityCache(Clock clock = {});

  // Nothing when git is there and new enough, else NotAvailable or TooOld. A miss runs
  // "git --version" with the lock released.
  GitStatus check(const GitTarget& target);
  // Forgets every answer (tests that change which git is on the PATH).
  void clear();

 private:
  struct Entry {
    std::optional<std::string> too_old_version;  // set: TooOld with this version
    bool available = false;
    std::chrono::steady_clock::time_point stored;
  };
  void purge_expired(std::chrono::steady_clock::time_point now);
  static GitStatus outcome(const Entry& entry);

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The process-wide cache, created on first use.
GitAvailabilityCache& git_availability_cache();

// git_availability_cache().check(target).
GitStatus git_check_available(const GitTarget& target);

}  // namespace torvanel::git
