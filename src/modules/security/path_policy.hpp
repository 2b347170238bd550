#pragma once
// The path policy of the agent, and of the snapshot and checkpoint stores: pure text tests that
// keep secret-looking files, protected folders and system folders out of reach, the resolution
// of a path that may not exist yet to its canonical place, and the containment test the
// sandbox gates decide by. A refusal is one sentence beginning "Refused", handed on unchanged.
//
// The text tests fold ASCII case and read "\" as a separator: on a case-sensitive file system
// that can only refuse more. Containment compares exact POSIX paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

// The policy text of a path: separators as "/", a "//?/" prefix and a drive letter dropped,
// each component cut at its first ":" and stripped of trailing blanks and dots, empty
// components dropped, ASCII lower case, no trailing "/".
std::string normalize_policy_path(std::string_view path);

// The file name the sensitive-name rules look at: the text after the last "/" or "\".
std::string_view policy_file_name(std::string_view path);

// True when a lower-cased name has a name boundary at byte `at`: the end of the name, ".",
// ":" or white space.
bool name_boundary_at(std::string_view name, std::size_t at);

// The policy text of the global chat's working folder (canonical), or empty while it does
// not exist. That folder and below are exempt from the data folder's protection.
std::string global_working_folder_policy_text();

// Nothing when the path may be read; else "Refused: path contains control bytes.",
// "Refused: \"<name>\" matches a sensitive-file pattern." or "Refused: path is inside a
// protected directory (<dir>).". Touches no file.
std::optional<std::string> check_path_readable(std::string_view path);

// The read rule on the text as given, then, for a path that exists, on its canonical place: a
// harmless name may be a link to a secret. The one rule the page's readers ask.
std::optional<std::string> check_path_readable_resolved(std::string_view path);

// The read rule, then "Refused: writes under \"<prefix>\" are not allowed." for system
// folders. A relative path is read as if it stood at the top of the tree, so bin/tool is a
// write under "/bin".
std::optional<std::string> check_path_writable(std::string_view path);

inline constexpr std::string_view kNoExistingAncestor = "Refused: path has no resolvable existing ancestor directory.";
inline constexpr std::string_view kTraversalBeyondExisting =
    "Refused: path traversal ('..') beyond existing directories is not allowed.";

// The canonical form of a path that may not exist yet: its longest leading run of components
// that exists (lstat: a final link counts as existing) is canonicalised, through the
// registry's one-second cache when there is a registry, and the missing names are appended.
// A ".." among the missing names, no existing run, or a failed canonicalisation (the
// operating system's text) is the refusal.
Result<std::filesystem::path> resolve_in_workspace_registry(const std::filesystem::path& path,
                                                            workspace::WorkspaceRegistry* registry);

// True when `target` is `root` or lies below it, compared as exact path text with trailing
// "/" ignored; lexical only, so both should be canonical.
bool path_within_root(const std::filesystem::path& target, const std::filesystem::path& root);

// The outcome of an in-workspace gate: the resolved place as text, or the refusal.
using GatePath = Result<std::string>;

// The read gate of the file tools: the read rule on the text as given, resolution through the
// registry, and the read rule again on the resolved place (a harmless name may lead to a
// secret through a link).
GatePath check_readable_in_workspace(std::string_view path, workspace::WorkspaceRegistry* registry);
// The same with the write rule before and after the resolution.
GatePath check_writable_in_workspace(std::string_view path, workspace::WorkspaceRegistry* registry);

// The refusal of a file that lies outside every authorised root, followed by the path.
inline constexpr std::string_view kOutsideAuthorizedWorkspace = "path is outside the authorized workspace: ";

// Whether an existing file may be handed to something that can send it on (a web page): the
// read rule on the text as given, its canonical place inside an authorised root, and the read
// rule on that place (a harmless name may lead to a secret through a link). Nothing, or the
// refusal; a path that cannot be canonicalised counts as outside.
std::optional<std::string> check_path_shareable(std::string_view path, const workspace::WorkspaceRegistry& registry);

}  // namespace torvanel::harness
