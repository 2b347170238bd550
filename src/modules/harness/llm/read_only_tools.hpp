#pragma once
#include <string_view>

namespace torvanel::harness {

// True exactly for the tools without side effects (read_file, glob, web_search ...), compared
// exactly: the turn loop runs consecutive read-only calls concurrently and offers only these
// in read-only turns.
bool is_read_only_tool(std::string_view name);

}  // namespace torvanel::harness
