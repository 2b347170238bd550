#pragma once
// Finding the programs the environment report looks for, without starting any of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::doctor {

// Tools are found the way language servers are (lsp_resolve_executable): the installed
// toolchain folders first, then PATH.

struct FoundBrowser {
  std::filesystem::path path;
  std::string display_name;  // "Google Chrome", "Microsoft Edge" or "Chromium"
};

// The first Chromium-family browser on PATH: Chrome, then Edge, then Chromium.
std::optional<FoundBrowser> find_chromium_browser();

}  // namespace torvanel::doctor
