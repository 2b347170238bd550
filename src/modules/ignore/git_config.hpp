#pragma once
// The one git setting the ignore rules depend on: core.excludesFile, the user's global
// excludes file. Read from git's own configuration files, in git's order (system, global,
// repository; the last setting wins), with "[include] path" followed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ignore/repository.hpp"

namespace torvanel::ignore {

// One "key = value" of a configuration file. `name` is the dotted name as git spells it:
// section and key lower-cased, a quoted subsection as written ("core.excludesfile",
// "remote.Origin.url"). `value` is unquoted and unescaped; nullopt for a bare key, which git
// reads as true.
struct ConfigEntry {
  std::string_view name;
  const std::optional<std::string>& value;
};

// Calls `visit` for every entry of a configuration text, in order. Stops at the first line
// git would refuse; the entries before it have been visited.
void scan_git_config(std::string_view text, const std::function<void(const ConfigEntry&)>& visit);

// The file core.excludesFile names ("~/" expanded; a relative path taken from the work
// tree), else $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. Empty when set to
// nothing, or with no HOME and nothing configured. `repo` adds the repository's own configuration.
std::filesystem::path global_excludes_file(const Repository* repo);

}  // namespace torvanel::ignore
