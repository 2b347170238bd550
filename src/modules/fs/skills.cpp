/*
 * Finds skills by scanning a fixed series of folders, first in the workspace and then in the home
 * folder, for subfolders that hold a SKILL.md. Each one found starts with values taken from its
 * folder, which the front matter of the file may then replace. One set of ids runs through all the
 * scans of a call, so the order of the folders decides which of two skills with the same id is
 * kept. The result is written out as a JSON array in the order of discovery.
 */
#include "modules/fs/skills.hpp"

#include <filesystem>
#include <set>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"

namespace torvanel::fs {

namespace {

namespace stdfs = std::filesystem;

// A SKILL.md larger than this is not read (and gives no skill).
constexpr std::size_t kSkillFileLimit = 16 * 1024 * 1024;

struct SkillFolder {
  std::string_view relative;
  std::string_view scope;
};
// The order is the precedence: a skill found in an earlier folder hides a later one with the same
// id.
constexpr std::array<SkillFolder, 3> kWorkspaceFolders = {
    {{".agents/skills", "workspace"}, {"skills", "workspace"}, {".torvanel/skills", "workspace"}}};
constexpr std::array<SkillFolder, 4> kHomeFolders = {{{".agents/skills", "global"},
                                                      {".claude/skills", "global"},
                                                      {".cursor/skills", "global"},
                                                      {".config/torvanel/skills", "global"}}};

std::string_view strip_quotes(std::string_view value) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one. Mismatched quotes stay, and only one pair is removed.
  if (value.size() >= 2 &&
      ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
    return value.substr(1, value.size() - 2);
  return value;
}

// The lines of `text` split at "\n", each without one trailing "\r"; `rest` is what follows
// the first line.
std::string_view first_line(std::string_view text, std::string_view& rest) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void scan_skill_dir(const stdfs::path& folder, std::string_view source, std::string_view scope,
                    std::vector<Skill>& skills, std::set<std::string>& ids) {
  std::error_code ec;
  // A folder that does not exist is the ordinary case and simply adds no skills.
  if (!stdfs::is_directory(folder, ec)) return;
  stdfs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path entry = it->path();
    // A separate error code, so that trouble with one entry skips that entry only; an error in
    // `ec` ends the loop.
    std::error_code e;
    if (!stdfs::is_directory(entry, e)) continue;  // links to folders count
    const stdfs::path file = entry / "SKILL.md";
    auto text = read_file_limited(file, kSkillFileLimit);
    if (!text || !is_valid_utf8(*text)) continue;
    if (!entry.has_filename()) continue;
    Skill skill;
    skill.id = utf8_lossy(entry.filename().native());
    // The folder name serves until the front matter gives a name. The id stays the folder name
    // either way.
    skill.name = skill.id;
    skill.path = utf8_lossy(file.native());
    skill.scope = std::string(scope);
    skill.source = std::string(source);
    // Must come before the next line, which moves the text away.
    apply_front_matter(*text, skill);
    skill.content = std::move(*text);
    // The id is claimed only after the file was read, so a folder without a usable SKILL.md does
    // not block a later one of the same name.
    if (ids.insert(skill.id).second) skills.push_back(std::move(skill));
  }
}

}  // namespace

void apply_front_matter(std::string_view text, Skill& skill) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view rest;
  // The opening line must be exactly "---" after an optional byte order mark. Otherwise the skill
  // keeps the values it came with.
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return;
  first_line(text, rest);
  // The front matter runs up to the first line that is "---" once trimmed.
  std::vector<std::string_view> lines;
  bool closed = false;
  while (!rest.empty()) {
    // `rest` is both input and output: the text is passed by value, so the function still has the
    // old view when it sets the new one.
    const std::string_view line = first_line(rest, rest);
    if (trim_whitespace(line) == "---") {
      closed = true;
      break;
    }
    lines.push_back(line);
  }
  // Nothing has been applied yet, so front matter that is never closed leaves the skill unchanged.
  if (!closed) return;

  bool in_tools = false;
  for (std::string_view raw : lines) {
    const std::string_view line = trim_whitespace(raw);
    if (line.size() >= 2 && line.starts_with("- ")) {
      if (in_tools)
        if (const std::string_view item = strip_quotes(line.substr(2)); !item.empty())
          skill.allowed_tools.emplace_back(item);
      continue;
    }
    // Only the first colon separates, so "description: a: b" gives the value "a: b".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_whitespace(line.substr(0, colon));
    const std::string_view value = strip_quotes(trim_whitespace(line.substr(colon + 1)));
    if (key == "name") {
      if (!value.empty()) skill.name = std::string(value);
    } else if (key == "description") {
      if (!value.empty()) skill.description = std::string(value);
    } else if (key == "allowed-tools" || key == "allowed_tools") {
      in_tools = true;
      // Takes the tools written on the same line: "Read, Write" adds "Read" and then "Write", and
      // empty pieces are dropped. With an empty value the loop does not run, and the tools come
      // from the "- " lines that follow.
      for (std::string_view list = value; !list.empty();) {
        const auto comma = list.find(',');
        if (const std::string_view piece = trim_whitespace(list.substr(0, comma)); !piece.empty())
          skill.allowed_tools.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (key == "disable-model-invocation" || key == "disable_model_invocation") {
      const std::string lowered = unicode_lower(value);
      // Letter case does not matter, and any other value, an empty one included, sets false.
      skill.disable_model_invocation = lowered == "1" || lowered == "yes" || lowered == "true";
    }
  }
}

std::vector<Skill> discover_skills(const std::optional<std::string>& workspace_root) {
  std::vector<Skill> skills;
  std::set<std::string> ids;
  if (workspace_root)
    for (const auto& f : kWorkspaceFolders)
      scan_skill_dir(stdfs::path(*workspace_root) / f.relative, f.relative, f.scope, skills, ids);
  // An empty home path is skipped, as joining it would give relative folders that depend on the
  // current directory.
  if (const stdfs::path home = app_dirs::home(); !home.empty())
    for (const auto& f : kHomeFolders) scan_skill_dir(home / f.relative, f.relative, f.scope, skills, ids);
  return skills;
}

// Ties the JSON keys to the members of `Skill`; `skill_json` writes through this table.
constexpr auto json_fields(jsonrecord::Of<Skill> r) {
  return r.table("Skill", r.field("id", &Skill::id), r.field("name", &Skill::name),
                 r.field("description", &Skill::description), r.field("path", &Skill::path),
                 r.nullable("content", &Skill::content),
                 r.field("disableModelInvocation", &Skill::disable_model_invocation),
                 r.field("allowedTools", &Skill::allowed_tools), r.field("scope", &Skill::scope),
                 r.field("source", &Skill::source));
}

ordered_json skill_json(const Skill& s) { return jsonrecord::write(s); }

Result<ordered_json> skills_discover(const host::Invocation& inv) {
  // Without a workspace only the home folders are scanned.
  auto workspace = TRY(inv.arg<std::optional<std::string>>("workspace"));
  ordered_json out = ordered_json::array();
  for (const auto& skill : discover_skills(workspace)) out.push_back(skill_json(skill));
  return out;
}

}  // namespace torvanel::fs
