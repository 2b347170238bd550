#pragma once
// The conversation the crash test's child saves again and again: save number n holds
// 20 + n % 30 messages, each marked with n, so a load shows whether one save arrived whole.
// Message and part ids start with the conversation's id (they are unique across the store).
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace torvanel::sessions::testing {

inline constexpr const char* kCrashConversation = "crash";

inline std::size_t crash_save_size(std::int64_t n) { return 20 + static_cast<std::size_t>(n % 30); }

inline json crash_save(std::int64_t n, const std::string& conversation = kCrashConversation) {
  json messages = json::array();
  for (std::size_t i = 0; i < crash_save_size(n); ++i) {
    const std::string id = conversation + "-m" + std::to_string(i);
    messages.push_back(
        {{"id", id},
         {"save", n},
         {"role", i % 2 ? "assistant" : "user"},
         {"parts", json::array({{{"type", "text"}, {"text", std::string(400, 'a' + static_cast<char>(i % 26))}},
                                {{"id", id + "-tool"}, {"save", n}}})}});
  }
  return messages;
}

}  // namespace torvanel::sessions::testing
