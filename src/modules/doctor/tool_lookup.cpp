#include "modules/doctor/tool_lookup.hpp"

#include <array>

#include "core/process.hpp"
#include "core/text.hpp"

namespace torvanel::doctor {

std::optional<std::filesystem::path> resolve_tool(std::string_view name) {
  std::string_view trimmed = trim_whitespace(name);
  if (trimmed.empty()) return std::nullopt;
  return find_program(trimmed);
}

std::optional<FoundBrowser> find_chromium_browser() {
  struct Candidate {
    std::string_view program;
    std::string_view display_name;
  };
  static constexpr std::array<Candidate, 6> candidates{{
      {"google-chrome-stable", "Google Chrome"},
      {"google-chrome", "Google Chrome"},
      {"microsoft-edge-stable", "Microsoft Edge"},
      {"microsoft-edge", "Microsoft Edge"},
      {"chromium", "Chromium"},
      {"chromium-browser", "Chromium"},
  }};
  for (const auto& c : candidates)
    if (auto path = resolve_tool(c.program)) return FoundBrowser{*path, std::string(c.display_name)};
  return std::nullopt;
}

}  // namespace torvanel::doctor
