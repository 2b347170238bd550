/*
 * Puts the id rule into one predicate that both validators share, so conversation and space ids
 * pass or fail alike and only the error prefix differs.
 */
#include "modules/sessions/ids.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace torvanel::sessions {

namespace {
bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}
}  // namespace

bool is_valid_session_id(std::string_view id) {
  // The empty id must be refused here, because all_of is true for an empty range.
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), id_character);
}

Status validate_session_id(std::string_view id) {
  if (is_valid_session_id(id)) return ok();
  return fail("invalid session_id: " + quote_debug(id));
}

Status validate_space_id(std::string_view id) {
  if (is_valid_session_id(id)) return ok();
  return fail("invalid space_id: " + quote_debug(id));
}

}  // namespace torvanel::sessions
