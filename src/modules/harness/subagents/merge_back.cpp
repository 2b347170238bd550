#include "modules/harness/subagents/merge_back.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProductFolder = ".torvanel";
constexpr std::string_view kExcludeLine = ".torvanel/";
constexpr std::size_t kExcludeReadLimit = 16 * 1024 * 1024;

std::vector<std::string> apply_args(bool check) {
  if (check) return {"apply", "--check", "--whitespace=nowarn", "-"};
  return {"apply", "--whitespace=nowarn", "-"};
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// ".torvanel/" in the repository's own ignore list, once. A list that is not UTF-8 text is
// left as it is; every failure is dropped (the report goes on without the entry).
void ensure_exclude_entry(const fs::path& repo) {
  auto common = git_common_dir(repo);
  if (!common) return;
  const fs::path info = *common / "info";
  if (!create_folders(info, 0755)) return;
  const fs::path exclude = info / "exclude";
  std::string text;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exclude, ec))) {
    auto read = read_file_limited(exclude, kExcludeReadLimit);
    if (!read || !is_valid_utf8(*read)) return;
    text = std::move(*read);
  }
  if (text.find(kExcludeLine) != std::string::npos) return;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kExcludeLine;
  text += '\n';
  (void)write_file_atomic(exclude, text);
}

// The patch under the repository's product folder. A product folder or conflicts folder that
// is a symbolic link (a checkout can carry one) is not written through: the patch would land
// wherever the link points.
Status save_conflict_patch(const fs::path& conflicts, const fs::path& patch_file, std::string_view patch) {
  if (is_link(conflicts.parent_path()) || is_link(conflicts))
    return fail(utf8_lossy(conflicts.native()) + " is reached through a symbolic link");
  if (!create_folders(conflicts, 0700)) return fail("cannot create " + utf8_lossy(conflicts.native()));
  return write_file_atomic(patch_file, patch, {.mode = 0600});
}

std::string conflict_report(const LaneWorktree& lane, std::string_view patch, std::uint64_t lines) {
  std::vector<std::string> failing;
  for (auto& section : split_patch_sections(patch))
    if (!run_git_with_input(lane.repo_root, apply_args(true), std::move(section.text)))
      failing.push_back(std::move(section.path));

  const fs::path conflicts = lane.repo_root / kProductFolder / "conflicts";
  const fs::path patch_file = conflicts / (lane.lane + ".patch");
  const Status saved = save_conflict_patch(conflicts, patch_file, patch);
  ensure_exclude_entry(lane.repo_root);

  std::string files = "an unknown file";
  if (!failing.empty()) {
    files.clear();
    for (const auto& path : failing) {
      if (!files.empty()) files += ", ";
      files += path;
    }
  }
  // The report names the patch only when it was saved: the checkout alone then keeps the change.
  const std::string patch_at = saved ? fmt::format("Its patch is at {}", utf8_lossy(patch_file.native()))
                                     : fmt::format("Its patch could not be saved ({})", saved.error());
  return fmt::format(
      "Lane {} changed {} line(s) that no longer apply cleanly; it disagrees with the checkout on: {}. {} and its "
      "checkout is kept at {}, so the change can be merged or re-applied instead of lost.",
      lane.lane, lines, files, patch_at, utf8_lossy(lane.path.native()));
}

}  // namespace

Result<std::string> run_git_with_input(const fs::path& folder, std::vector<std::string> args, std::string input) {
  return lanes_run_git(folder, std::move(args), std::move(input));
}

bool is_safe_lane_name(std::string_view lane) {
  return !lane.empty() && std::all_of(lane.begin(), lane.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<PatchSection> split_patch_sections(std::string_view patch) {
  constexpr std::string_view kHeader = "diff --git ";
  const std::string text = utf8_lossy(patch);
  std::vector<PatchSection> sections;
  std::string_view rest(text);
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(kHeader)) {
      const std::string_view names = line.substr(kHeader.size());
      std::string_view path = names;
      if (const std::size_t b = names.find(" b/"); b != std::string_view::npos) {
        path = names.substr(b + 3);
        path = path.substr(0, path.find(" b/"));
      }
      sections.push_back({std::string(trim_whitespace(path)), {}});
    }
    if (!sections.empty()) {
      sections.back().text += line;
      sections.back().text += '\n';
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return sections;
}

Result<std::uint64_t> merge_lane_back(const LaneWorktree& lane) {
  // The name becomes a file name under the repository: only plain ids get that far.
  if (!is_safe_lane_name(lane.lane))
    return fail(fmt::format("Lane '{}' has a name other than ASCII letters, digits and \"-\"; nothing was merged.",
                            utf8_lossy(lane.lane)));

  TRY(lanes_run_git(lane.path, {"add", "-A"}));
  // The whole patch, however large: a cut one would apply or save half of the change.
  auto diff = TRY(lanes_run_git_output(lane.path, {"diff", "--cached", "--binary", lane.base_commit},
                                       {.output_cap = std::numeric_limits<std::size_t>::max()}));
  if (diff.exit_code != 0) return fail(std::string(trim_whitespace(utf8_lossy(diff.err))));
  std::string patch = std::move(diff.out);
  if (patch.empty()) return std::uint64_t{0};
  const auto lines = static_cast<std::uint64_t>(std::count(patch.begin(), patch.end(), '\n'));

  if (!run_git_with_input(lane.repo_root, apply_args(true), patch)) return fail(conflict_report(lane, patch, lines));
  if (auto applied = run_git_with_input(lane.repo_root, apply_args(false), std::move(patch)); !applied)
    return fail(fmt::format("Lane {} could not be applied: {}", lane.lane, applied.error()));
  return lines;
}

void remove_lane_worktree(LaneWorktree lane) {
  (void)lanes_run_git(lane.repo_root, {"worktree", "remove", "--force", utf8_lossy(lane.path.native())});
}

}  // namespace torvanel::harness
