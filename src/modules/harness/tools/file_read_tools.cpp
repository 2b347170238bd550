/*
 * Runs the agent's read-only tools for files, images, folders, name searches and skills. Each file
 * tool pulls its arguments out of the call's JSON, passes the path through a gate that resolves or
 * refuses it, and only then touches the disk. The skill tools take no path and work from what is
 * discovered for the workspace root. Refusals and I/O errors come back as failed results. Nothing
 * is kept here between calls; the one lasting effect is the picture that read_image leaves in the
 * session's image queue.
 */
#include "modules/harness/tools/file_read_tools.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "modules/fs/skills.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/images.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/walk/glob_set.hpp"
#include "modules/walk/list_rules.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultFindResults = 120;
constexpr std::size_t kMostFindResults = 300;
constexpr std::size_t kDefaultListEntries = 500;
constexpr std::size_t kMostListEntries = 2000;

// A result limit argument: 0 means 1, more than `most` means `most`, absent the default.
std::size_t limit_arg(const json& args, std::size_t fallback, std::size_t most) {
  auto n = uint_arg(args, "max_results", "maxResults");
  if (!n) return fallback;
  // The clamp runs on the 64-bit value before it is narrowed, so a huge argument cannot wrap to a
  // small one. For list_dir, 0 gives 1 and 5000 gives 2000.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 1, most));
}

// The lines of a text: split at "\n", a "\r" before it dropped; no line after a final "\n".
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into `text`, so the caller must keep that buffer alive as long as the lines.
  // "a\r\nb\n" gives "a" and "b", "\n" gives one empty line, and an empty text gives none.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // The last piece has no "\n" after it, so a "\r" at its end is kept as text.
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  return lines;
}

// A read failure as the tools word it: a FIFO, device or folder is not a file to read.
std::string read_failure(const fs::path& path, const std::string& error) {
  // The case is recognised by the exact wording of the error, so this string has to stay equal to
  // the one the file readers return.
  if (error == "not a regular file") return "Not a regular file: " + path_to_slash_string(path);
  return fmt::format("Failed to read {}: {}", path.native(), error);
}

Result<struct stat> stat_target(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("Failed to stat {}: {}", path.native(), last_os_error()));
  return st;
}

}  // namespace

ToolExecutionResult read_file_tool(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  auto path_arg = file_path_arg(args);
  if (!path_arg) return tool_failure(tool_requires("read_file", "path"));
  auto resolved = resolve_readable_tool_path(*path_arg, ctx, context_registry(ctx));
  if (!resolved) return tool_failure(std::move(resolved).error());
  const fs::path path(*resolved);

  auto st = stat_target(path);
  if (!st) return tool_failure(std::move(st).error());
  if (!S_ISREG(st->st_mode)) return tool_failure("Not a regular file: " + path_to_slash_string(path));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  // Refusing on the stat size avoids reading an oversized file at all. A file of exactly the
  // limit, 10485760 bytes, still passes.
  if (size > kReadFileLimit)
    return tool_failure(fmt::format(
        "File too large ({} bytes > {} byte limit); use start_line/end_line or grep_search.", size, kReadFileLimit));
  auto bytes = read_file_within(path, kReadFileLimit);
  if (!bytes) {
    // The message gives the limit plus one, 10485761, since the size taken by the stat is out of
    // date by now.
    if (bytes.error().kind == LimitedRead::TooLarge)  // it grew since the stat
      return tool_failure(
          fmt::format("File too large ({} bytes > {} byte limit); use start_line/end_line or grep_search.",
                      kReadFileLimit + 1, kReadFileLimit));
    return tool_failure(read_failure(path, bytes.error().message));
  }
  const std::string_view text = *bytes;
  // A NUL byte is valid UTF-8, so the encoding check below would let it through. Only the first
  // 8192 bytes are searched.
  if (text.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos)
    return tool_failure(fmt::format("Binary file ({} bytes): {}", size, path_to_slash_string(path)));
  if (!is_valid_utf8(text)) return tool_failure("File is not valid UTF-8 text.");

  const std::vector<std::string_view> lines = text_lines(text);
  const auto start = uint_arg(args, "start_line", "startLine");
  const auto end = uint_arg(args, "end_line", "endLine");
  std::string content;
  // Without a range the text goes back byte for byte, its own line endings included. With one,
  // each line gets its number and they are joined by "\n".
  if (!start && !end) {
    content = std::string(text);
  } else {
    const std::size_t total = lines.size();
    const std::size_t from = std::min<std::uint64_t>(start ? (*start == 0 ? 0 : *start - 1) : 0, total);
    const std::size_t to = std::min<std::uint64_t>(end ? *end : total, total);
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) content += '\n';
      content += fmt::format("{}: {}", i + 1, lines[i]);
    }
  }
  // The revision hashes the whole text even when only a range is returned, because edit_file
  // compares its expected revision with a hash of the whole file.
  return tool_success(json{{"content", std::move(content)},
                           {"path", path_to_slash_string(path)},
                           {"revision", sha256_hex(text)},
                           {"totalLines", lines.size()}});
}

ToolExecutionResult read_image_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto path_arg = first_nonblank_string_arg(call.arguments, {"file_path", "path", "filePath"});
  if (!path_arg) return tool_failure(tool_requires("read_image", "file_path"));
  auto resolved = resolve_readable_tool_path(*path_arg, ctx, context_registry(ctx));
  if (!resolved) return tool_failure(std::move(resolved).error());
  const fs::path path(*resolved);

  struct stat st;
  // Unlike the stat in read_file, lstat does not follow a link in the last part of the path, so a
  // link found there is refused as not regular.
  if (::lstat(path.c_str(), &st) != 0)
    return tool_failure(fmt::format("Failed to stat {}: {}", path.native(), last_os_error()));
  if (!S_ISREG(st.st_mode)) return tool_failure("Not a regular file: " + path_to_slash_string(path));
  if (static_cast<std::uint64_t>(st.st_size) > kReadImageLimit)
    return tool_failure(fmt::format("Image too large ({} bytes > {} byte limit).",
                                    static_cast<std::uint64_t>(st.st_size), kReadImageLimit));
  // The limit is passed again because the file can grow between the lstat and this read.
  auto bytes = read_file_limited(path, kReadImageLimit);
  if (!bytes) return tool_failure(read_failure(path, bytes.error()));

  // The format comes from the bytes, so a wrong file extension does not matter.
  auto format = detect_image_format(*bytes);
  if (!format) return tool_failure(std::move(format).error());
  auto image = decode_image(*bytes, *format);
  if (!image)
    return tool_failure(fmt::format("image: cannot decode the {} file: {}", image_format_name(*format), image.error()));
  const RgbaImage fitted = fit_within(*image, kMaxImageSide);
  auto png = encode_png(fitted);
  if (!png) return tool_failure("image: cannot encode the image: " + png.error());

  // Queued after the last step that can fail, so a failed call leaves no picture behind. The
  // result then mixes two images: `byteLength` and `format` describe the file on disk, `width`,
  // `height` and `mediaType` the fitted PNG.
  queue_session_images(*ctx.harness.tool_images, call.call_id, {png_attachment(*png)});
  return tool_success(json{{"byteLength", bytes->size()},
                           {"format", image_format_name(*format)},
                           {"height", fitted.height},
                           {"imageAttached", true},
                           {"mediaType", "image/png"},
                           {"path", path_to_slash_string(path)},
                           {"width", fitted.width}});
}

ToolExecutionResult list_dir_tool(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  const std::string path_arg = first_nonblank_string_arg(args, {"path", "dir"}).value_or(".");
  const bool show_hidden = bool_arg(args, "show_hidden", "showHidden").value_or(false);
  const std::size_t limit = limit_arg(args, kDefaultListEntries, kMostListEntries);
  workspace::WorkspaceRegistry* registry = context_registry(ctx);
  auto resolved = resolve_readable_tool_path(path_arg, ctx, registry);
  if (!resolved) return tool_failure(std::move(resolved).error());
  const fs::path folder(*resolved);

  // The deleter closes the folder on every way out of the function.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return tool_failure(fmt::format("Failed to list {}: {}", folder.native(), last_os_error()));
  // Only the first `limit` entries in listing order are kept (a heap whose top is the last
  // kept one), so a folder of a million entries costs no more memory than a small one; the
  // rest are counted.
  using Item = std::pair<std::string, std::string>;  // kind, name: the listing order
  // Pairs compare by kind, then name, so "dir" comes before "file" and "file" before "symlink".
  // With a limit of 2 and the entries file b, file a, dir z, the heap first holds both files with
  // b on top; z is smaller than b, so b is popped, leaving dir z and file a with one omitted.
  std::priority_queue<Item> kept;
  std::uint64_t omitted = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (!show_hidden && raw.starts_with('.')) continue;
    const fs::path entry = folder / std::string(raw);
    // A value here means a refusal. Such an entry is skipped without being counted in `omitted`.
    if (check_path_readable(entry.native())) continue;
    struct stat st;
    // An entry removed since readdir returned it fails here and is passed over. With lstat a link
    // is seen as a link, not as its target.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    // Whatever is neither a folder nor a link, such as a FIFO or a socket, is listed as "file".
    std::string_view kind = S_ISDIR(st.st_mode) ? "dir" : "file";
    if (S_ISLNK(st.st_mode)) {
      // A link is shown only when what it leads to may be read.
      auto target = check_readable_in_workspace(path_to_slash_string(entry), registry);
      if (!target || !enforce_sandbox_path(*target, ctx, SandboxAccess::Read)) continue;
      kind = "symlink";
    }
    Item item{std::string(kind), utf8_lossy(raw)};
    if (kept.size() < limit) {
      kept.push(std::move(item));
    } else {
      // One entry is left out whichever of the two loses the comparison, so the count goes up
      // before it.
      ++omitted;
      if (item < kept.top()) {
        kept.pop();
        kept.push(std::move(item));
      }
    }
  }
  std::vector<json> entries;
  entries.reserve(kept.size());
  // The heap gives its largest item first, so the entries arrive in reverse and are sorted
  // afterwards.
  for (; !kept.empty(); kept.pop()) entries.push_back(json{{"kind", kept.top().first}, {"name", kept.top().second}});
  walk::sort_path_items(entries);
  return tool_success(json{{"entries", std::move(entries)},
                           {"omitted", omitted},
                           {"path", path_to_slash_string(folder)},
                           {"truncated", omitted > 0}});
}

ToolExecutionResult find_by_name_tool(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  auto pattern = arg_text(tool_arg(args, "pattern", "glob"));
  if (!pattern) return tool_failure(tool_requires("find_by_name", "pattern"));
  auto resolved = resolve_search_root_arg(args, ctx);
  if (!resolved) return tool_failure(std::move(resolved).error());
  const std::size_t limit = limit_arg(args, kDefaultFindResults, kMostFindResults);

  const std::string glob = pattern->find('/') == std::string::npos ? "**/" + *pattern : *pattern;
  auto regex = walk::glob_to_regex(glob, {.empty_alternates = false});
  if (!regex) return tool_failure(fmt::format("Invalid glob `{}`: {}", *pattern, regex.error()));
  auto set = walk::GlobSet::build({*regex});
  if (!set) return tool_failure(std::move(set).error());

  walk::WalkOptions options;
  // Hidden names are searched too, whereas list_dir leaves them out unless asked.
  options.skip_hidden = false;
  options.filter = &walk::keep_walk_entry;
  // The hits are not sorted, so the folders may be read on several threads; the count is
  // shared so that the walk stops at the limit.
  std::mutex hits_mutex;
  std::vector<json> hits;
  std::atomic<bool> full{false};
  // The outer lambda makes visitors, each with its own copy of the glob set, so no two made here
  // share a matcher. They hold the hits, the mutex and the limit by reference, so the walk must be
  // over before this function goes on.
  walk::walk_parallel(*resolved, options, [&]() -> walk::Visitor {
    auto own = std::make_shared<walk::GlobSet>(*set);
    return [&, own](const walk::Entry& entry) {
      // A hint to stop early, for which relaxed order is enough. A thread may pass it just before
      // the flag is set, so the size check under the lock is what holds the limit.
      if (full.load(std::memory_order_relaxed)) return walk::Visit::Quit;
      // Depth 0 is the search root itself, which is not a hit.
      if (entry.depth == 0) return walk::Visit::Continue;
      const std::string_view rel = entry.relative();
      // Matching and the path check run outside the lock, so threads wait for each other only over
      // real hits.
      if (!own->matches(rel) || check_path_readable(entry.path)) return walk::Visit::Continue;
      std::lock_guard lock(hits_mutex);
      if (hits.size() >= limit) return walk::Visit::Quit;
      hits.push_back(json{{"path", utf8_lossy(entry.path)}, {"rel", utf8_lossy(rel)}});
      if (hits.size() >= limit) {
        full.store(true, std::memory_order_relaxed);
        return walk::Visit::Quit;
      }
      return walk::Visit::Continue;
    };
  });
  // True as soon as the limit is reached, since the walk stops there without learning whether more
  // would match.
  const bool truncated = hits.size() >= limit;
  return tool_success(json{{"hits", std::move(hits)}, {"truncated", truncated}});
}

ToolExecutionResult list_skills_tool(const ToolCall&, ToolCallContext& ctx) {
  // Made an array explicitly so that no skills gives `[]` and not `null`.
  json skills = json::array();
  for (const torvanel::fs::Skill& skill : torvanel::fs::discover_skills(ctx.workspace_root))
    skills.push_back(
        json{{"description", skill.description}, {"id", skill.id}, {"name", skill.name}, {"scope", skill.scope}});
  return tool_success(json{{"skills", std::move(skills)}});
}

ToolExecutionResult load_skill_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto requested = arg_text(tool_arg(call.arguments, "name", "id"));
  if (!requested) return tool_failure(tool_requires("load_skill", "name"));
  // Trimmed and lowercased, so " Deploy " finds the id "deploy".
  const std::string key = ascii_lower(trim_whitespace(*requested));
  const std::vector<torvanel::fs::Skill> skills = torvanel::fs::discover_skills(ctx.workspace_root);
  for (const torvanel::fs::Skill& skill : skills) {
    // Either the id or the name may match, and the first skill in discovery order wins.
    if (ascii_lower(skill.id) != key && ascii_lower(skill.name) != key) continue;
    return tool_success(
        json{{"content", skill.content.value_or("")}, {"id", skill.id}, {"name", skill.name}, {"path", skill.path}});
  }
  return tool_failure(fmt::format("Skill `{}` not found.", *requested));
}

}  // namespace torvanel::harness
