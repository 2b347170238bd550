#pragma once
// Paths as text.
#include <filesystem>
#include <string>

namespace torvanel {

// The text form of every path handed to the front end: the path's bytes as UTF-8, invalid
// sequences replaced by U+FFFD. A backslash is an ordinary character of a POSIX file name, so
// it is kept (turning it into "/" would name another file).
std::string path_to_slash_string(const std::filesystem::path& path);

}  // namespace torvanel
