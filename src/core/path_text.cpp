#include "core/path_text.hpp"

#include "core/text.hpp"

namespace torvanel {

std::string path_to_slash_string(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace torvanel
