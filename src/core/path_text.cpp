/*
 * Converts, splits and joins path text without touching the file system; the components are views
 * into the caller's text, which must outlive them.
 */
#include "core/path_text.hpp"

#include "core/text.hpp"

namespace torvanel {

std::string path_to_slash_string(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.starts_with('/')) out.emplace_back("/");
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    // "/./a" gives "/" and "a", while "./a" keeps its ".".
    if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
    at = end + 1;
  }
  return out;
}

std::string join_path_components(std::span<const std::string_view> components) {
  std::string out;
  for (std::string_view part : components) {
    // The root already ends in a slash: "/", "a" gives "/a".
    if (!out.empty() && out != "/") out += '/';
    out += part;
  }
  return out;
}

}  // namespace torvanel
