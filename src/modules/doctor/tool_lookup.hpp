#pragma once
// Finding the programs the environment report looks for, without starting any of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::doctor {

// The executable a command name denotes: the name trimmed of white space (empty: none); a
// name with a "/" is taken as a path, a bare name is looked up on PATH.
std::optional<std::filesystem::path> resolve_tool(std::string_view name);

struct FoundBrowser {
  std::filesystem::path path;
  std::string display_name;  // "Google Chrome", "Microsoft Edge" or "Chromium"
};

// The first Chromium-family browser on PATH: Chrome, then Edge, then Chromium.
std::optional<FoundBrowser> find_chromium_browser();

}  // namespace torvanel::doctor
