#pragma once
// The text a user sees for a provider or transport error. The turn loop branches on
// lower-case substrings of these texts ("rate limit", "401" ...), so the fixed sentences are
// part of that contract.
#include <string>
#include <string_view>

namespace torvanel::harness {

inline constexpr std::string_view kAuthenticationFailedText =
    "Authentication failed \u2014 check your API key in Settings -> Models.";
inline constexpr std::string_view kRateLimitText =
    "Rate limit reached \u2014 waiting for cooldown or switch models in Settings -> Models.";
inline constexpr std::string_view kContextWindowText =
    "Context window exceeded \u2014 trigger compaction or shorten the prompt.";

// Secrets redacted; authentication, rate-limit and context-window errors replaced by their
// fixed sentences (in that order of precedence); any other text returned redacted.
std::string friendly_provider_error(std::string_view raw);

}  // namespace torvanel::harness
