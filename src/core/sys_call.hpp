#pragma once
// System calls that fail with a value naming the call and what it acted on ("open /x/y: No such
// file or directory (os error 2)", "pipe2: Too many open files (os error 24)"), so an error read
// in a log or a toast says what failed where. The file commands keep the system's bare text, which
// the page matches on.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel::sys {

Result<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
Status chmod(const std::filesystem::path& path, mode_t mode);
// A pipe's read and write ends, in that order.
Result<std::array<UniqueFd, 2>> pipe2(int flags);
// Creates a fresh folder from a template ending in "XXXXXX" and returns its path.
Result<std::filesystem::path> mkdtemp(std::string pattern);

// Status of the entry, links followed (stat) or not (lstat).
Result<struct stat> stat(const std::filesystem::path& path);
Result<struct stat> lstat(const std::filesystem::path& path);
// Status of an open descriptor; `path` is what it was opened as, for the error.
Result<struct stat> fstat(const UniqueFd& fd, const std::filesystem::path& path);

// Whether a folder that is already there counts as made (only the name is checked: a file of
// that name passes too, and the next call on it reports what it is).
enum class IfExists { Fail, Accept };
Status mkdir(const std::filesystem::path& path, mode_t mode, IfExists existing = IfExists::Fail);
Status unlink(const std::filesystem::path& path);
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Calls on an open descriptor; `path` is what it was opened as, for the error.
Status fsync(const UniqueFd& fd, const std::filesystem::path& path);
Status fchmod(const UniqueFd& fd, mode_t mode, const std::filesystem::path& path);
// Writes every byte, resuming after a signal or a short write.
Status write_all(const UniqueFd& fd, std::string_view bytes, const std::filesystem::path& path);

// A TCP socket bound to 127.0.0.1 on a port the system picks, not yet listening.
Result<UniqueFd> bind_loopback();
// bind_loopback, then listening with room for `backlog` waiting connections.
Result<UniqueFd> listen_loopback(int backlog);
// The local port a bound socket holds.
Result<std::uint16_t> local_port(const UniqueFd& socket);
Status set_nonblocking(int fd);

}  // namespace torvanel::sys
