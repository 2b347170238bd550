/*
 * Composes a Markdown brief of a workspace from its manifests, its verification commands and its
 * top-level folders, and can write it into the workspace root. build_project_brief only reads;
 * write_project_brief puts the authorization, existing-brief and link checks before the build and
 * the atomic write. project_brief_exists and prompt_asks_for_project let a caller decide
 * beforehand whether a prompt should lead to a brief at all. Sections without content are left
 * out, while the title and the closing section are always there.
 */
#include "modules/harness/context/project_brief.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/verify/discovery.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

// Pairs an exact package.json dependency name with the text printed for it. The table's order is
// the order of the lines in the Stack section.
struct StackRow {
  std::string_view package;
  std::string_view label;
};
constexpr std::array<StackRow, 13> kStackTable = {{
    {"next", "Next.js"},
    {"react", "React"},
    {"vue", "Vue"},
    {"svelte", "Svelte"},
    {"vite", "Vite"},
    {"typescript", "TypeScript"},
    {"tailwindcss", "Tailwind CSS"},
    {"@tauri-apps/api", "Tauri"},
    {"vitest", "Vitest"},
    {"hono", "Hono"},
    {"express", "Express"},
    {"drizzle-orm", "Drizzle ORM"},
    {"prisma", "Prisma"},
}};
constexpr std::array<std::string_view, 12> kLayoutSkipped = {"node_modules", "dist",      "build",   "out",
                                                             "target",       ".next",     ".turbo",  ".cache",
                                                             ".git",         ".torvanel", ".vscode", ".idea"};
// Compared with the whole lower-cased first word of a prompt, so "run" stops "run the build" but
// not "runner".
constexpr std::array<std::string_view, 29> kStoppingFirstWords = {
    "no",     "ok",     "run",    "fix",    "nah",    "yes",     "stop",    "open",    "test",    "show",
    "list",   "read",   "find",   "tell",   "help",   "nope",    "okay",    "yeah",    "start",   "check",
    "deploy", "resume", "review", "search", "thanks", "restart", "install", "explain", "continue"};
// Looked for anywhere in the lower-cased prompt as substrings, so "app" also covers "apps".
constexpr std::array<std::string_view, 20> kTriggerWords = {
    "build",  "create",    "implement", "design",  "develop",  "platform", "app", "application", "website", "tool",
    "system", "dashboard", "api",       "backend", "frontend", "desktop",  "cli", "library",     "service", "agent"};
constexpr std::size_t kGoalChars = 320;
constexpr std::size_t kLayoutFolders = 16;
// Manifests and an existing brief are read whole, within this bound.
constexpr std::size_t kBriefReadLimit = 8 << 20;
constexpr std::string_view kClosingSection =
    "## Working in this repo\n"
    "- Every command and path above was read from the workspace itself; if one is wrong, fix this file instead of "
    "working around it.\n"
    "- Put durable project rules under a `## Rules` heading here \u2014 the agent reads this whole file at the start "
    "of every turn.\n"
    "- Do not invent scripts: when a command is missing, read the manifest (`package.json`, `Cargo.toml`, "
    "`Makefile`) before adding one.";

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool is_regular(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// An unreadable or non-UTF-8 file gives nothing, which stack_section treats like a missing
// manifest.
std::optional<std::string> read_utf8(const std::string& path) {
  auto text = read_file_limited(std::filesystem::path(path), kBriefReadLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string title(std::string_view root) {
  std::string_view stripped = root;
  while (stripped.size() > 1 && stripped.back() == '/') stripped.remove_suffix(1);
  // "/srv/shop/" gives "# shop"; for "/" the name after the slash is empty and the title falls
  // back to "# Project".
  const auto slash = stripped.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? stripped : stripped.substr(slash + 1);
  if (name.empty() || !is_valid_utf8(name)) return "# Project";
  return "# " + std::string(name);
}

// Reduces the user's intent to one line. Redaction comes first, so it sees the whole text before
// the lines are joined and the length is cut.
std::string goal_summary(const std::string& intent) {
  const std::string redacted = redact_sensitive_text(intent);
  std::string joined;
  for (std::string_view line : split_lines(redacted)) {
    line = trim_start_whitespace(line);
    // Only the leading run of Markdown markers goes: "## Shop" and "- cart" on two lines become
    // "Shop cart".
    while (!line.empty() && (line.front() == '#' || line.front() == '-' || line.front() == '*' || line.front() == '>'))
      line.remove_prefix(1);
    line = trim_whitespace(line);
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  std::string collapsed;
  // Blank lines left extra spaces in the joined text; splitting and joining again leaves single
  // ones.
  for (const auto word : split_whitespace(joined)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return std::string(utf8_substr(collapsed, 0, kGoalChars));
}

std::string stack_section(std::string_view root) {
  // A set, so a package listed under both members counts once. A manifest that does not parse adds
  // no packages, and the file checks further down still run.
  std::set<std::string> packages;
  if (const auto text = read_utf8(path_in_folder(root, "package.json"))) {
    const auto parsed = parse_json(*text);
    if (parsed && parsed->is_object())
      for (const char* member : {"dependencies", "devDependencies"})
        if (const auto it = parsed->find(member); it != parsed->end() && it->is_object())
          for (const auto& [name, value] : it->items()) packages.insert(name);
  }
  std::string lines;
  for (const auto& row : kStackTable)
    if (packages.contains(std::string(row.package))) lines += "\n- " + std::string(row.label);
  // Either location is enough, and a repository with both still gets a single Rust line.
  if (is_regular(path_in_folder(root, "Cargo.toml")) || is_regular(path_in_folder(root, "src-tauri/Cargo.toml")))
    lines += "\n- Rust (`Cargo.toml`)";
  if (is_regular(path_in_folder(root, "pyproject.toml"))) lines += "\n- Python (`pyproject.toml`)";
  if (is_regular(path_in_folder(root, "go.mod"))) lines += "\n- Go (`go.mod`)";
  return lines.empty() ? std::string() : "## Stack" + lines;
}

// The checks project verification would run here, so the agent reads them instead of guessing.
std::string commands_section(std::string_view root) {
  std::string lines;
  for (const VerificationCommand& command : discover_verification_commands(root).commands)
    lines += "\n- **" + command.label + "**: `" + command.command + "`";
  return lines.empty() ? std::string() : "## Commands" + lines;
}

std::string layout_section(std::string_view root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(root), ec);
  if (ec) return {};
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    std::error_code type_ec;
    // is_directory follows links, so linked folders need the second test to be left out. The
    // separate error code means that a failed type check skips just this entry.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.starts_with('.')) continue;
    if (std::find(kLayoutSkipped.begin(), kLayoutSkipped.end(), name) != kLayoutSkipped.end()) continue;
    names.push_back(std::move(name));
  }
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  // Cut after sorting, so with 20 folders the first 16 by name remain, whatever order the
  // directory listed them in.
  if (names.size() > kLayoutFolders) names.resize(kLayoutFolders);
  std::string out = "## Repository layout";
  for (const auto& name : names) out += "\n- `" + name + "/`";
  return out;
}

}  // namespace

ordered_json to_json(const ProjectBriefResult& result) {
  ordered_json out{{"ok", result.ok}};
  // Fields that are not set are left out of the object instead of appearing as null.
  if (result.path) out["path"] = *result.path;
  if (result.markdown) out["markdown"] = *result.markdown;
  if (result.reason) out["reason"] = *result.reason;
  return out;
}

Result<std::string> build_project_brief(std::string_view workspace_root, const std::optional<std::string>& intent) {
  if (!is_existing_folder(workspace_root))
    return fail("workspace root is not a directory: " + std::string(workspace_root));
  std::vector<std::string> sections;
  sections.push_back(title(workspace_root));
  if (intent) {
    const std::string summary = goal_summary(*intent);
    // An intent of nothing but white space or markers leaves an empty summary and therefore no
    // goal section.
    if (!summary.empty())
      sections.push_back("## What we're building\n\n> Stated by the user when this project started.\n\n" + summary);
  }
  if (auto stack = stack_section(workspace_root); !stack.empty()) sections.push_back(std::move(stack));
  if (auto commands = commands_section(workspace_root); !commands.empty()) sections.push_back(std::move(commands));
  if (auto layout = layout_section(workspace_root); !layout.empty()) sections.push_back(std::move(layout));
  sections.emplace_back(kClosingSection);
  std::string text;
  for (const auto& section : sections) {
    // One blank line separates the sections, and the text ends in a single newline.
    if (!text.empty()) text += "\n\n";
    text += section;
  }
  return text + "\n";
}

bool project_brief_exists(std::string_view workspace_root) {
  const auto text = read_utf8(path_in_folder(workspace_root, kProjectBriefName));
  // A blank file counts as no brief, so write_project_brief may replace it.
  return text && !trim_whitespace(*text).empty();
}

Result<ProjectBriefResult> write_project_brief(workspace::WorkspaceRegistry& registry, std::string_view workspace_root,
                                               const std::optional<std::string>& intent) {
  if (!is_existing_folder(workspace_root))
    return fail("workspace root is not a directory: " + std::string(workspace_root));
  // The registry is asked about the resolved path, so links or ".." in the given root cannot hide
  // where the brief would land. The existence check and the target use this same resolved folder.
  const auto canonical = workspace::canonicalize_path(std::filesystem::path(workspace_root));
  if (!canonical || !workspace::registry_contains_path(registry, *canonical))
    return fail("workspace root is not authorized: " + std::string(workspace_root));
  const std::string folder = canonical->string();
  // An existing brief is an expected outcome: it comes back as a result with ok false and a
  // reason, not as an error like the refusals around it.
  if (project_brief_exists(folder))
    return ProjectBriefResult{.ok = false,
                              .reason = std::string(kProjectBriefName) +
                                        " already exists \u2014 edit it directly, or delete it and run /init again."};
  const std::filesystem::path target = std::filesystem::path(folder) / kProjectBriefName;
  struct stat info {};
  // lstat looks at the link itself. A link whose target is missing reads as no brief above, so it
  // has to be caught here.
  if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return fail(std::string(kProjectBriefName) + " is a symbolic link; the brief is not written through it");
  // Built from the root as given, so the title carries the name the caller used: a link "shop" to
  // "/srv/site" still gives "# shop". A failed build returns before the file is touched.
  std::string text = TRY(build_project_brief(workspace_root, intent));
  TRY_STATUS(write_file_atomic(target, text));
  // The path in the result is the bare file name, relative to the workspace root.
  return ProjectBriefResult{.ok = true, .path = std::string(kProjectBriefName), .markdown = std::move(text)};
}

bool prompt_asks_for_project(std::string_view prompt) {
  const auto words = split_whitespace(prompt);
  // Runs of white space become single spaces first, so padding cannot lift a short prompt over the
  // length limit.
  std::string normalised;
  for (const auto word : words) {
    if (!normalised.empty()) normalised += ' ';
    normalised += word;
  }
  if (normalised.empty() || normalised.front() == '#' || normalised.front() == '/') return false;
  // The length counts bytes, not characters. A question mark anywhere rules the prompt out.
  if (normalised.size() < 24 || words.size() < 6 || normalised.find('?') != std::string::npos) return false;
  const std::string lowered = ascii_lower(normalised);
  // At least six words are left at this point, so there is a space to end the first one.
  const std::string_view first = std::string_view(lowered).substr(0, lowered.find(' '));
  if (std::find(kStoppingFirstWords.begin(), kStoppingFirstWords.end(), first) != kStoppingFirstWords.end())
    return false;
  return std::any_of(kTriggerWords.begin(), kTriggerWords.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace torvanel::harness
