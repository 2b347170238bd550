#include "app/launch.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace torvanel::app {

LaunchFacts compute_launch_facts(std::span<const std::string> args) {
  namespace fs = std::filesystem;
  struct Entry {
    std::string path;
    bool is_dir;
  };
  std::vector<Entry> entries;
  for (const auto& arg : args) {
    if (arg.starts_with("-")) continue;
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::path(arg), ec);
    if (ec) continue;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) continue;
    entries.push_back(Entry{resolved.string(), S_ISDIR(st.st_mode)});
  }

  LaunchFacts facts;
  for (const auto& e : entries) {
    if (e.is_dir) {
      if (!facts.dir) facts.dir = e.path;
      continue;
    }
    facts.files.push_back(e.path);
    if (!facts.dir) facts.dir = fs::path(e.path).parent_path().string();
  }
  return facts;
}

}  // namespace torvanel::app
