#pragma once
// The project brief: a generated TORVANEL.md in the workspace root describing the project
// from the workspace itself and from the goal the user stated (name, goal, stack, top-level
// folders), followed by fixed working rules. Being the first instruction file the loader
// looks for, a written brief reaches every later prompt. A brief is never written over a
// TORVANEL.md that has content, and only into a folder inside an authorised workspace root.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::harness {

inline constexpr std::string_view kProjectBriefName = "TORVANEL.md";

struct ProjectBriefResult {
  bool ok = false;
  std::optional<std::string> path;
  std::optional<std::string> markdown;
  std::optional<std::string> reason;
};

ordered_json to_json(const ProjectBriefResult& result);

// The brief text, ending in one line feed; "workspace root is not a directory: <root>" when
// the root is not an existing folder.
Result<std::string> build_project_brief(std::string_view workspace_root, const std::optional<std::string>& intent);

// Writes the brief unless TORVANEL.md holds text (then `ok` false with the reason). Refuses a
// root outside the authorised roots ("workspace root is not authorized: <root>"), and writes
// into its canonical folder, never through a link in TORVANEL.md's place.
Result<ProjectBriefResult> write_project_brief(workspace::WorkspaceRegistry& registry, std::string_view workspace_root,
                                               const std::optional<std::string>& intent);

// True when `prompt` reads as a request to build something: long enough, not a question, not
// a slash command or heading, not opened by one of the stopping words, and holding a trigger
// word (inside longer words too).
bool prompt_asks_for_project(std::string_view prompt);

// True when root/TORVANEL.md reads as text that is not blank.
bool project_brief_exists(std::string_view workspace_root);

}  // namespace torvanel::harness
