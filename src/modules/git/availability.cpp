/*
 * Decides whether the git on a target is usable by running `git --version` there, picking a
 * version out of its output and comparing that with the minimum. GitAvailabilityCache::check first
 * looks for a stored answer under the target's key; on a miss it runs git, stores what came out,
 * good or bad, and turns the entry into a status. One mutex guards the map and the clock calls but
 * is not held while git runs, so a slow target does not block checks of the others.
 */
#include "modules/git/availability.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace torvanel::git {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives at least one part: empty text yields one empty part, and "2..1" yields "2", "" and "1".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A plain decimal u32, else 0.
std::uint32_t version_part(std::string_view part) {
  std::uint32_t value = 0;
  if (part.empty()) return 0;
  for (char c : part)
    if (c < '0' || c > '9') return 0;
  // A number above 4294967295 makes from_chars report out of range, so such a part counts as 0
  // too.
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || ptr != part.data() + part.size()) return 0;
  return value;
}

// The prefix keeps the keys apart: a target named "local" becomes "wsl:local" and cannot share the
// entry of the local machine.
std::string target_key(const GitTarget& target) { return target ? "wsl:" + *target : std::string("local"); }

}  // namespace

std::string parse_git_version(std::string_view version_output) {
  // `rest` and the words cut from it are views into this string, so it has to live until the
  // version has been copied out.
  const std::string text = utf8_lossy(version_output);
  std::string_view rest = trim_whitespace(text);
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && is_ascii_space(rest[start])) ++start;
    rest.remove_prefix(start);
    std::size_t end = 0;
    while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
      auto parts = split(word, '.');
      std::string version;
      for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (i) version += '.';
        version += parts[i];
      }
      return version;
    }
  }
  return "unknown";
}

// Parts compare as numbers, not text: "2.9" against "2.23" stops at 9 < 23 and is false, while
// "3.0" is accepted at its first part. "unknown" counts as 0.
bool git_version_at_least(std::string_view found, std::string_view minimum) {
  auto found_parts = split(found, '.');
  for (std::size_t i = 0; auto min_part : split(minimum, '.')) {
    std::uint32_t want = version_part(min_part);
    std::uint32_t have = i < found_parts.size() ? version_part(found_parts[i]) : 0;
    ++i;
    if (have != want) return have > want;
  }
  return true;
}

GitAvailabilityCache::GitAvailabilityCache(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void GitAvailabilityCache::purge_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) {
    // The cast drops fractions of a second, so an entry aged 59.9 s counts as 59 and stays; at 60
    // s it goes.
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.stored) >= kLifetime;
  });
}

GitStatus GitAvailabilityCache::outcome(const Entry& entry) {
  if (entry.available) return {};
  if (entry.too_old_version) return git_fail(GitError::too_old(*entry.too_old_version));
  return git_fail(GitError::not_available());
}

GitStatus GitAvailabilityCache::check(const GitTarget& target) {
  const std::string key = target_key(target);
  {
    std::lock_guard lock(mutex_);
    purge_expired(clock_());
    if (auto it = entries_.find(key); it != entries_.end()) return outcome(it->second);
  }

  // A fresh entry means "not available", which is what gets stored when the run fails or exits
  // with an error. Two threads that miss together may both run git; the later store replaces the
  // earlier.
  Entry entry;
  auto run = run_git(target, {}, {"--version"}, GitRunOptions{.limit = git_time_limits().version});
  if (run && run->succeeded()) {
    std::string version = parse_git_version(run->out);
    if (git_version_at_least(version, kMinimumGitVersion)) entry.available = true;
    else entry.too_old_version = std::move(version);
  }

  std::lock_guard lock(mutex_);
  // The clock is read again so that the lifetime counts from the end of the run, not from its
  // start.
  const auto now = clock_();
  purge_expired(now);
  entry.stored = now;
  entries_[key] = entry;
  return outcome(entry);
}

void GitAvailabilityCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

GitAvailabilityCache& git_availability_cache() {
  static GitAvailabilityCache cache;
  return cache;
}

GitStatus git_check_available(const GitTarget& target) { return git_availability_cache().check(target); }

}  // namespace torvanel::git
