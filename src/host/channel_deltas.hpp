#pragma once
// A streamed part's text arrives as one small JSON message per delta ({"type":"text-delta",
// "id", "delta"}), tens of thousands a reply. While a message still waits in a page's queue, the
// next delta of the same part is appended to it instead of queued after it: the page gets the
// same text in the same order, in far fewer messages to write, parse and hand out.
#include "core/json.hpp"

namespace torvanel::host {

// True when `next` was appended to `queued` (both deltas of one part); false leaves both as
// they were.
bool join_delta(ordered_json& queued, const ordered_json& next);

}  // namespace torvanel::host
