#pragma once
// The workspace and memory sections of the system prompt come from builders owned by the
// context and memory code. The prompt assembly takes them as injected sources so that it
// depends on none of their contents: a source that is not set is absent, and its part of the
// prompt is left out exactly as an empty answer would leave it out.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/harness/context/context_stores.hpp"

namespace torvanel::harness {

// One project instruction file as the model sees it.
struct ProjectInstructionFile {
  std::string label;  // the file's path as shown to the model
  std::string text;
};

struct ContextSectionSources {
  // The project's instruction files under `root`; none when there are none.
  std::function<std::vector<ProjectInstructionFile>(ContextCache& cache, std::string_view root)> project_instructions;
  // The workspace snapshot text of `root`, or "". `index_cache` is the repository index cache
  // the snapshot's map is read from (and built into in the background).
  std::function<std::string(ContextCache& cache, const std::shared_ptr<RepoIndexCache>& index_cache,
                            std::string_view root)>
      workspace_snapshot;
  // The section of files under `root` that match the user's prompt, or "".
  std::function<std::string(std::string_view root, std::string_view prompt)> prompt_matches;
  // The best-matching remembered facts for `query` within `char_budget` characters and
  // `fact_limit` facts (the builder's defaults when none), or "".
  std::function<std::string(MemoryStore& memory, std::string_view query, const std::optional<std::string>& root,
                            std::optional<std::size_t> char_budget, std::optional<std::size_t> fact_limit)>
      remembered_context;
};

}  // namespace torvanel::harness
