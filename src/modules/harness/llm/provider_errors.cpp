/*
 * Redacts the raw error first, then searches a lower-cased copy for known markers. The first group
 * that matches picks the fixed sentence; otherwise the redacted text goes back in its original
 * case.
 */
#include "modules/harness/llm/provider_errors.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"
#include "modules/harness/redact/redact.hpp"

namespace torvanel::harness {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

std::string friendly_provider_error(std::string_view raw) {
  std::string redacted = redact_sensitive_text(raw);
  std::string lower = ascii_lower(redacted);
  // The order of the tests sets the precedence: a text with both "invalid_api_key" and "rate
  // limit" gets the authentication sentence.
  if (contains_any(lower, {"401", "invalid_api_key", "authentication failed"}))
    return std::string(kAuthenticationFailedText);
  if (contains_any(lower, {"429", "rate limit", "too many requests"})) return std::string(kRateLimitText);
  if (contains_any(lower, {"context_length_exceeded", "maximum context length"}))
    return std::string(kContextWindowText);
  return redacted;
}

}  // namespace torvanel::harness
