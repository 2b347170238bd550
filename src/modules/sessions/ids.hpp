#pragma once
// The store's id rule: 1 to 128 ASCII letters, digits, "-", "_" and ".", never "." or "..".
// Conversation ids, space ids and the ids that name checkpoint folders all follow it.
#include <string_view>

#include "core/result.hpp"

namespace torvanel::sessions {

bool is_valid_session_id(std::string_view id);

// "invalid session_id: " / "invalid space_id: " followed by the id in quoted form.
Status validate_session_id(std::string_view id);
Status validate_space_id(std::string_view id);

}  // namespace torvanel::sessions
