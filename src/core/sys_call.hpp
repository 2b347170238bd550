#pragma once
// System calls that fail with a value naming the call and what it acted on ("open /x/y: No such
// file or directory (os error 2)", "pipe2: Too many open files (os error 24)"), so an error read
// in a log or a toast says what failed where. The file commands keep the system's bare text, which
// the page matches on.
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel::sys {

Result<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
Status chmod(const std::filesystem::path& path, mode_t mode);
// A pipe's read and write ends, in that order.
Result<std::array<UniqueFd, 2>> pipe2(int flags);
// Creates a fresh folder from a template ending in "XXXXXX" and returns its path.
Result<std::filesystem::path> mkdtemp(std::string pattern);

}  // namespace torvanel::sys
