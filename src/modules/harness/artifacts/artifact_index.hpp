#pragma once
// Each workspace's index of its artifacts (reports, previews, images, diffs, any file worth
// finding again), kept in <root>/.torvanel/artifacts/index.json: newest update first, at most
// 200 entries after an upsert, pretty-printed, replaced whole. The artifacts' own files are
// never touched.
//
// The root must be an authorised workspace root; the index of one root is changed by one
// writer at a time (the lock is shared by the commands and the agent's tool). An index that
// cannot be read lists as empty and is set aside as "index.json.corrupt-<ms>" before the next
// write replaces it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::harness {

enum class ArtifactKind : std::uint8_t { File, Preview, Report, Image, Diff };

inline constexpr std::string_view kArtifactKindNames[] = {"file", "preview", "report", "image", "diff"};

ordered_json to_json(ArtifactKind kind);

struct ArtifactEntry {
  std::string id;
  std::string path;
  std::string title;
  ArtifactKind kind = ArtifactKind::File;
  std::optional<std::string> summary;
  std::optional<std::string> tool;
  std::optional<std::string> session_id;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

constexpr auto json_fields(jsonrecord::Of<ArtifactEntry> r) {
  using R = ArtifactEntry;
  return r.table("ArtifactEntry", r.field("id", &R::id), r.field("path", &R::path), r.field("title", &R::title),
                 r.field("kind", &R::kind), r.field("summary", &R::summary), r.field("tool", &R::tool),
                 r.field("sessionId", &R::session_id), r.field("createdAt", &R::created_at),
                 r.field("updatedAt", &R::updated_at));
}

struct RecordArtifactInput {
  std::string workspace_root;
  std::string path;
  std::optional<std::string> title;
  std::optional<ArtifactKind> kind;  // none: inferred from the file name
  std::optional<std::string> summary;
  std::optional<std::string> tool;
  std::optional<std::string> session_id;
};

constexpr auto json_fields(jsonrecord::Of<RecordArtifactInput> r) {
  using R = RecordArtifactInput;
  return r.table("RecordArtifactInput", r.field("workspaceRoot", &R::workspace_root), r.field("path", &R::path),
                 r.field("title", &R::title), r.field("kind", &R::kind), r.field("summary", &R::summary),
                 r.field("tool", &R::tool), r.field("sessionId", &R::session_id));
}

// One lock per index, by canonical root; shared through HarnessState.
struct ArtifactIndexLocks {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> by_root;
};

// A workspace root known to be authorised: the text the caller gave (paths are made relative
// to it) and its canonical place (where the index lives).
struct ArtifactRoot {
  std::string given;
  std::filesystem::path canonical;
};

// The root canonicalised and found in the registry, else "path is outside the authorized
// workspace: <canonical root>" (the root as given when it cannot be canonicalised).
Result<ArtifactRoot> authorized_artifact_root(workspace::WorkspaceRegistry& registry, std::string_view root);

// The kind a file name implies (by its lower-cased ending).
ArtifactKind infer_artifact_kind(std::string_view relative_path);

// The path as the index stores it: relative to the root when it lies below it (exact prefix),
// else without its leading "./" pieces.
std::string artifact_relative_path(std::string_view root, std::string_view path);

// Records or refreshes one artifact (same path and kind: one entry) and rewrites the index.
Result<ArtifactEntry> upsert_artifact(ArtifactIndexLocks& locks, const ArtifactRoot& root,
                                      const RecordArtifactInput& input);

// The entries, newest update first; a missing or damaged index lists as empty; an index that
// exists but cannot be read answers the system's text.
Result<std::vector<ArtifactEntry>> list_artifacts(const ArtifactRoot& root);

// Creates the index folders (0700) and replaces the index with the pretty list.
Status write_artifact_index(const ArtifactRoot& root, const std::vector<ArtifactEntry>& entries);

// Removes every entry with the id; false (and nothing written) when there was none.
Result<bool> delete_artifact(ArtifactIndexLocks& locks, const ArtifactRoot& root, std::string_view id);

std::filesystem::path artifact_index_path(const ArtifactRoot& root);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::ArtifactKind> {
  static Result<harness::ArtifactKind> read(const json& value) {
    return static_cast<harness::ArtifactKind>(TRY(read_variant(value, harness::kArtifactKindNames, "ArtifactKind")));
  }
};
}  // namespace torvanel::jsonread
