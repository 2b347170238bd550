#pragma once
// Paths as text.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel {

// The text form of every path handed to the front end: the path's bytes as UTF-8, invalid
// sequences replaced by U+FFFD. A backslash is an ordinary character of a POSIX file name, so
// it is kept (turning it into "/" would name another file).
std::string path_to_slash_string(const std::filesystem::path& path);

// The components of a POSIX path as text: "/" first when it is absolute, then the names, with
// repeated separators and every "." but a leading one dropped ("./a//b/." -> ".", "a", "b").
// ".." is kept: nothing is resolved.
std::vector<std::string_view> path_components(std::string_view text);

// The components joined back into one path text ("/" after the root only once).
std::string join_path_components(std::span<const std::string_view> components);

}  // namespace torvanel
