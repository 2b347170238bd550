/*
 * Walks a fixed table of program names and returns the first that resolves, with its display name.
 */
#include "modules/doctor/tool_lookup.hpp"

#include <array>

#include "modules/lsp/discovery.hpp"

namespace torvanel::doctor {

std::optional<FoundBrowser> find_chromium_browser() {
  struct Candidate {
    std::string_view program;
    std::string_view display_name;
  };
  // Table order is the preference: with microsoft-edge and chromium both installed, Edge is
  // returned. Each stable name is tried before its plain one.
  static constexpr std::array<Candidate, 6> candidates{{
      {"google-chrome-stable", "Google Chrome"},
      {"google-chrome", "Google Chrome"},
      {"microsoft-edge-stable", "Microsoft Edge"},
      {"microsoft-edge", "Microsoft Edge"},
      {"chromium", "Chromium"},
      {"chromium-browser", "Chromium"},
  }};
  for (const auto& c : candidates)
    if (auto path = lsp::lsp_resolve_executable(c.program)) return FoundBrowser{*path, std::string(c.display_name)};
  return std::nullopt;
}

}  // namespace torvanel::doctor
