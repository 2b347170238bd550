#pragma once
// Skill discovery: a skill is a folder holding a SKILL.md, whose optional front matter names
// it, describes it, lists its allowed tools and may hide it from the model. The folders of
// the workspace come first, then those of the user's home, each in a fixed order; the first
// skill found with an id wins. Discovery never fails: what cannot be read is left out.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"

namespace torvanel::fs {

struct Skill {
  std::string id;  // the skill folder's name
  std::string name;
  std::string description;
  std::string path;  // of the SKILL.md
  std::optional<std::string> content;
  bool disable_model_invocation = false;
  std::vector<std::string> allowed_tools;
  std::string scope;   // "workspace" or "global"
  std::string source;  // the relative folder it was found in, e.g. ".claude/skills"
};

// A SKILL.md's front matter applied to `skill` (which holds the defaults).
void apply_front_matter(std::string_view text, Skill& skill);

// The skills of `workspace_root` (used as given) and of the user's home folder.
std::vector<Skill> discover_skills(const std::optional<std::string>& workspace_root);

ordered_json skill_json(const Skill& skill);

Result<ordered_json> skills_discover(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kSkillsCommands{{
    {"skills_discover", host::Placement::Pool, host::answer<skills_discover>},
}};

}  // namespace torvanel::fs
