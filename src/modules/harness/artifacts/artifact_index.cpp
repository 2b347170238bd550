/*
 * Keeps a workspace's artifact index as one JSON file that is read whole, changed in memory and
 * written back whole. An upsert or a delete first takes the root's lock and holds it from the read
 * to the write, while listing reads without it. Reading tells a missing file, a damaged one and a
 * failed read apart, and that decides whether a later write may replace the file, sets it aside
 * first, or does not happen.
 */
#include "modules/harness/artifacts/artifact_index.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxArtifacts = 200;
// An index of 200 entries is far below this; a larger file is not ours to read.
constexpr std::size_t kMaxIndexBytes = 64 * 1024 * 1024;

// Keeps ids apart when entries are made in the same millisecond: at 5000 the first two are
// "art-5000-1" and "art-5000-2". The count restarts with the program, so the time in the id is
// needed too.
std::atomic<std::uint64_t> g_artifact_seq{1};

struct IndexRead {
  std::vector<ArtifactEntry> entries;
  bool damaged = false;  // there is a file, but not an index
};

void newest_first(std::vector<ArtifactEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ArtifactEntry& a, const ArtifactEntry& b) { return a.updated_at > b.updated_at; });
}

Result<IndexRead> read_index(const ArtifactRoot& root) {
  const fs::path file = artifact_index_path(root);
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return IndexRead{};
  auto text = read_file_limited(file, kMaxIndexBytes);
  // A failed read is an error and not damage, so an upsert stops here and leaves the existing file
  // as it is.
  if (!text) return fail(std::move(text).error());
  auto value = parse_json_strict(*text);
  if (!value || !value->is_array()) return IndexRead{{}, true};
  IndexRead out;
  for (const auto& item : *value) {
    auto entry = jsonrecord::read<ArtifactEntry>(item);
    // One unreadable entry marks the whole index as damaged and drops those already read. Skipping
    // just that entry would let the next write lose it without a copy being set aside.
    if (!entry) return IndexRead{{}, true};
    out.entries.push_back(std::move(*entry));
  }
  newest_first(out.entries);
  return out;
}

// Writes the index, first setting a damaged one aside so that it is not lost.
Status replace_index(const ArtifactRoot& root, const IndexRead& before, const std::vector<ArtifactEntry>& entries) {
  if (before.damaged) (void)quarantine_corrupt(artifact_index_path(root));
  return write_artifact_index(root, entries);
}

// The map's own mutex is held only while the slot is found or made, so long work on one root does
// not block the others. The caller gets a shared pointer to the root's mutex and locks it itself.
std::shared_ptr<std::mutex> index_lock(ArtifactIndexLocks& locks, const ArtifactRoot& root) {
  std::lock_guard lock(locks.mutex);
  auto& slot = locks.by_root[root.canonical.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// A clock before 1970 counts as 0; cast to unsigned, a negative time would become a huge one and
// sort as the newest.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())); }

}  // namespace

// The enum value is the index into the names, and reading casts the index back, so the enum and
// kArtifactKindNames must keep the same order.
ordered_json to_json(ArtifactKind kind) { return kArtifactKindNames[static_cast<std::size_t>(kind)]; }

Result<ArtifactRoot> authorized_artifact_root(workspace::WorkspaceRegistry& registry, std::string_view root) {
  auto canonical = workspace::canonicalize_cached(registry, fs::path(std::string(root)));
  // The registry is asked about the canonical path, not the caller's text, and only when there is
  // one: the || stops before the dereference if canonicalising failed.
  if (!canonical || !workspace::registry_contains_path(registry, *canonical))
    return fail(fmt::format("path is outside the authorized workspace: {}", canonical ? canonical->string() : root));
  return ArtifactRoot{std::string(root), std::move(*canonical)};
}

fs::path artifact_index_path(const ArtifactRoot& root) { return root.canonical / ".torvanel/artifacts/index.json"; }

ArtifactKind infer_artifact_kind(std::string_view relative_path) {
  std::string lower(relative_path);
  for (auto& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  auto ends = [&](std::initializer_list<std::string_view> endings) {
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return lower.ends_with(e); });
  };
  if (ends({".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"})) return ArtifactKind::Image;
  if (ends({".diff", ".patch"})) return ArtifactKind::Diff;
  if (ends({".html", ".htm"})) return ArtifactKind::Preview;
  if (ends({".md", ".txt", ".pdf"})) return ArtifactKind::Report;
  return ArtifactKind::File;
}

std::string artifact_relative_path(std::string_view root, std::string_view path) {
  while (root.ends_with('/')) root.remove_suffix(1);
  // The added slash makes the prefix end at a folder boundary: with root "/w/", "/w/docs/a.md"
  // becomes "docs/a.md", while "/w2/a.md" is left whole.
  const std::string prefix = std::string(root) + "/";
  std::string_view p = trim_whitespace(path);
  if (p.starts_with(prefix)) return std::string(p.substr(prefix.size()));
  while (p.starts_with("./")) p.remove_prefix(2);
  return std::string(p);
}

Result<ArtifactEntry> upsert_artifact(ArtifactIndexLocks& locks, const ArtifactRoot& root,
                                      const RecordArtifactInput& input) {
  const std::string relative = artifact_relative_path(input.workspace_root, input.path);
  const fs::path target = fs::path(input.workspace_root) / relative;
  if (auto refusal = check_path_writable(target.string())) return fail(std::move(*refusal));
  const ArtifactKind kind = input.kind.value_or(infer_artifact_kind(relative));
  // A blank title counts as none, and the last part of the path stands in: "docs/plan.md" is
  // titled "plan.md".
  std::string title = input.title && !trim_whitespace(*input.title).empty() ? *input.title
                      : relative.find('/') == std::string::npos             ? relative
                                                                            : relative.substr(relative.rfind('/') + 1);

  // Held until the function returns. If two upserts could read the same list, the later write
  // would drop the other's entry.
  auto lock = index_lock(locks, root);
  std::lock_guard guard(*lock);
  IndexRead index = TRY(read_index(root));
  std::vector<ArtifactEntry> entries = index.entries;
  const std::uint64_t now = now_ms();
  ArtifactEntry result;
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const ArtifactEntry& e) { return e.path == relative && e.kind == kind; });
  if (found != entries.end()) {
    found->title = std::move(title);
    // Optional details are replaced only when given, so a refresh without a summary keeps the old
    // one. The title has no such rule and is set on each upsert.
    if (input.summary) found->summary = input.summary;
    if (input.tool) found->tool = input.tool;
    if (input.session_id) found->session_id = input.session_id;
    found->updated_at = now;
    // Copied before the sort below, which moves entries about and would leave found pointing at
    // another one.
    result = *found;
  } else {
    result = ArtifactEntry{fmt::format("art-{}-{}", now, g_artifact_seq.fetch_add(1)),
                           relative,
                           std::move(title),
                           kind,
                           input.summary,
                           input.tool,
                           input.session_id,
                           now,
                           now};
    entries.insert(entries.begin(), result);
  }
  newest_first(entries);
  // Cutting after the sort drops the entries updated longest ago: a new one added to 200 makes
  // 201, and the last goes.
  if (entries.size() > kMaxArtifacts) entries.resize(kMaxArtifacts);
  TRY_STATUS(replace_index(root, index, entries));
  return result;
}

Result<std::vector<ArtifactEntry>> list_artifacts(const ArtifactRoot& root) { return TRY(read_index(root)).entries; }

Status write_artifact_index(const ArtifactRoot& root, const std::vector<ArtifactEntry>& entries) {
  return write_file_atomic(artifact_index_path(root), dump_json_pretty(jsonrecord::write(entries)),
                           {.mode = 0600, .parents = ParentFolders::CreatePrivate});
}

Result<bool> delete_artifact(ArtifactIndexLocks& locks, const ArtifactRoot& root, std::string_view id) {
  auto lock = index_lock(locks, root);
  std::lock_guard guard(*lock);
  IndexRead index = TRY(read_index(root));
  std::vector<ArtifactEntry> kept;
  for (const auto& e : index.entries)
    if (e.id != id) kept.push_back(e);
  // A damaged index also ends here, since it reads as no entries. That is why the write below
  // needs no setting aside, and it needs no sort because kept follows the order read.
  if (kept.size() == index.entries.size()) return false;
  TRY_STATUS(write_artifact_index(root, kept));
  return true;
}

}  // namespace torvanel::harness
