#pragma once
// Timing marks on the road of a keystroke and its echo, of a language server's request and its
// answer, and of the start-up from launch to a window a user can type into, for the latency and
// start-up benches: where the environment names a file in
// TORVANEL_HOP_TRACE, each mark appends "<hop> <wall-clock microseconds>" to it (within about
// 50 ms: marks gather in memory, so that tracing adds no write to the road); otherwise a
// mark costs one relaxed load.
#include <string_view>

namespace torvanel::hop_trace {

bool enabled();
void mark(std::string_view hop);
// A mark stamped elsewhere (the page's, in wall-clock microseconds).
void mark_at(std::string_view hop, long long wall_us);

}  // namespace torvanel::hop_trace
