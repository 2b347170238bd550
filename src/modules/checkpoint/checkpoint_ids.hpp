#pragma once
// Checkpoint ids and times. An id is the UTC time of a millisecond count written as
// "YYYYMMDDTHHMMSSmmmZ" (19 characters), so the text order of ids is their time order.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"

namespace torvanel::checkpoint {

// "20250131T235959123Z".
std::string format_checkpoint_id(std::uint64_t unix_ms);
// "2025-01-31T23:59:59.123Z".
std::string format_created_at(std::uint64_t unix_ms);

// The next id: max(now, last + 1) in milliseconds, so ids rise strictly within one run even
// when two fall in one millisecond or the clock steps back. Takes the state's id lock.
std::string next_checkpoint_id(CheckpointState& state);

// A checkpoint id follows the session-id rule: 1 to 128 ASCII letters, digits, "-", "."
// and "_", never "." or "..".
bool is_valid_checkpoint_id(std::string_view id);
Status validate_checkpoint_id(std::string_view id);

}  // namespace torvanel::checkpoint
