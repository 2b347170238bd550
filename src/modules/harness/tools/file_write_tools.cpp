/*
 * Carries out the agent's writes, edits and deletions, and provides the steps they are built from.
 * Each tool resolves its path through the write gates, records the mutation, changes the disk
 * through a held parent folder and then drops the workspace caches. That order matters, because
 * the record must be taken while the old state is still there and the caches may only go once the
 * change is made. Writes and edits also announce the file and log telemetry, which a deletion does
 * not. The history, caches and telemetry store live in the call context, not here.
 */
#include "modules/harness/tools/file_write_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/path_text.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/patch/edit_engine.hpp"
#include "modules/harness/patch/line_changes.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/file_read_tools.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// Call this before the disk is touched: the record is of the file's prior state, which is gone
// once the write or unlink has happened.
void record_mutation(const ToolCallContext& ctx, const std::string& path, MutationKind kind) {
  record_file_mutation(*ctx.harness.mutation_history, ctx.session_id, ctx.turn_id, path, kind);
}

}  // namespace

Result<std::string> resolve_writable_tool_path(std::string_view path, const ToolCallContext& ctx,
                                               std::string_view empty_refusal) {
  const fs::path joined = TRY(resolve_tool_path_arg(path, ctx.workspace_root));
  auto writable = check_writable_in_workspace(path_to_slash_string(joined), context_registry(ctx));
  // The policy may refuse without giving a text. The caller's wording stands in then, and any
  // other refusal passes through unchanged.
  if (!writable) return fail(writable.error().empty() ? std::string(empty_refusal) : std::move(writable).error());
  // The sandbox judges the path the policy gate returned, not the raw argument, so both gates and
  // the later write speak of the same file.
  TRY_STATUS(enforce_sandbox_path(*writable, ctx, SandboxAccess::Write));
  return std::move(*writable);
}

Result<HeldFolder> hold_tool_folder(const fs::path& folder, bool create) {
  auto held = HeldFolder::open_no_links(folder, create);
  // The error arrives as text, so the link case is recognised by comparing it with the system's
  // wording for ELOOP. Other errors pass through as they are.
  if (!held && held.error() == os_error_text(ELOOP))
    return fail(fmt::format("Refused: the way to `{}` now passes through a link; it was checked without one.",
                            path_to_slash_string(folder)));
  return held;
}

Status write_tool_file(const fs::path& path, std::string_view text, bool create_parents) {
  // The order makes the replacement survive a crash. The staged bytes are flushed before the
  // commit renames them into place, so the name never leads to data that is not on disk yet, and
  // the folder is flushed last to make the rename itself last. That final flush has no say in the
  // result, since the new text is already in place.
  StagedWrite staged = TRY(stage_tool_file(TRY(hold_tool_folder(path.parent_path(), create_parents)), path, text));
  TRY_STATUS(staged.flush());
  TRY_STATUS(staged.commit());
  flush_folder(staged.folder());
  return ok();
}

Result<StagedWrite> stage_tool_file(HeldFolder folder, const fs::path& path, std::string_view text) {
  // The target is named by its last part inside the held folder, so the path to it is not walked
  // again.
  return StagedWrite::stage_in(std::move(folder), path.filename().native(), path.parent_path(), text);
}

Status remove_tool_file(const fs::path& path) {
  const HeldFolder folder = TRY(hold_tool_folder(path.parent_path()));
  // The name is looked up in the held folder's descriptor, so swapping a parent folder after the
  // check cannot redirect the removal. With flags of 0 a link is removed itself, not its target,
  // and a folder is refused.
  if (::unlinkat(folder.fd(), path.filename().c_str(), 0) != 0) return fail(last_os_error());
  return ok();
}

void emit_file_written(const ToolCallContext& ctx, const fs::path& path) {
  torvanel::fs::agent_file_written(ctx.app ? ctx.app->host : nullptr, path);
}

void invalidate_workspace_caches(const ToolCallContext& ctx) {
  // Both caches are invalidated by root, so without one there is nothing to name.
  if (!ctx.workspace_root) return;
  invalidate_repo_index_cache(*ctx.harness.repo_index_cache, *ctx.workspace_root);
  invalidate_context_cache(*ctx.harness.context_cache, *ctx.workspace_root);
}

std::string telemetry_edit_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string_view trimmed = trim_whitespace(slashed);
  if (trimmed.empty()) return "unknown";
  // These views point into `slashed`, which has to stay unchanged until `out` is built.
  std::vector<std::string_view> segments;
  // A missing slash is taken as the end of the text, so the last step sets `at` to size + 1 and
  // ends the loop. Empty pieces from doubled, leading or trailing slashes are dropped by the
  // `slash > at` test.
  for (std::size_t at = 0; at <= trimmed.size();) {
    std::size_t slash = trimmed.find('/', at);
    if (slash == std::string_view::npos) slash = trimmed.size();
    if (slash > at) segments.push_back(trimmed.substr(at, slash - at));
    at = slash + 1;
  }
  // "/home//app/src/main.cpp" has four segments, so `from` is 2 and "src/main.cpp" is kept. With
  // "src/main.cpp" there are only two, and both stay.
  const std::size_t from = segments.size() < 3 ? 0 : segments.size() - 2;
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (!out.empty()) out += '/';
    out.append(segments[i]);
  }
  // A path of slashes alone gets past the empty check above but has no segments, so it ends here.
  return out.empty() ? "unknown" : out;
}

void record_edit_telemetry(const ToolCallContext& ctx, std::string_view path, EditTelemetryFacts facts,
                           std::uint64_t duration_ms) {
  TelemetryStore& store = *ctx.harness.telemetry;
  EditTelemetry event;
  event.id = telemetry_event_id(store, "edit");
  // A clock set before 1970 gives a negative time, which the cast would turn into a huge number;
  // it is held at 0.
  event.timestamp = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms()));
  event.path = telemetry_edit_path(path);
  event.operation = std::string(facts.operation);
  event.status = std::string(facts.status);
  event.strategy = std::move(facts.strategy);
  event.reason = std::move(facts.reason);
  event.matches = facts.matches;
  event.duration_ms = duration_ms;
  // Telemetry only counts: a lost event changes no result.
  discard(record_telemetry_event(store, std::move(event)));
}

Result<std::string> read_text_file(const fs::path& path) {
  // An edit holds the file and its new text in memory at once: the read limit of read_file
  // holds here too, checked before anything is read.
  const auto too_large = [](std::uint64_t size) {
    return fail(fmt::format("file too large to edit ({} bytes > {} byte limit)", size, kReadFileLimit));
  };
  struct stat st;
  // A failed stat or a target that is not regular is not reported here. It falls through to the
  // read below, whose error is the one returned.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kReadFileLimit)
    return too_large(static_cast<std::uint64_t>(st.st_size));
  auto bytes = read_file_within(path, kReadFileLimit);
  if (!bytes) {
    // The stat size no longer holds, so the smallest size over the limit is reported.
    if (bytes.error().kind == LimitedRead::TooLarge) return too_large(kReadFileLimit + 1);  // it grew
    return fail(std::move(bytes.error().message));
  }
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

ToolExecutionResult write_file_tool(const ToolCall& call, ToolCallContext& ctx) {
  const auto started = std::chrono::steady_clock::now();
  auto path_arg = file_path_arg(call.arguments);
  if (!path_arg) return tool_failure(tool_requires("write_file", "path"));
  auto content = string_arg(call.arguments, "content");
  if (!content) return tool_failure(tool_requires("write_file", "content", "string"));
  auto target = resolve_writable_tool_path(*path_arg, ctx, "Refused write.");
  if (!target) return tool_failure(std::move(target).error());
  const fs::path path(*target);

  struct stat st;
  // Besides guarding the write, this picks the mutation kind, the telemetry strategy and the
  // `created` field.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // Every failure from here on goes through this helper, so the conflict event and the failed
  // result are not given one without the other.
  const auto write_failed = [&](const std::string& error) {
    record_edit_telemetry(ctx, *target, {"write", "conflict", std::nullopt, "WRITE_FAILED", std::nullopt},
                          tool_elapsed_ms(started));
    return tool_failure(fmt::format("Failed to write {}: {}", path.native(), error));
  };
  // Checked before anything is recorded: the mutation history would otherwise hold a file
  // that was never written.
  if (existed && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return write_failed("not a regular file");

  // The text it replaces, for the lines the write changed: an overwrite is a modification of the
  // file, not a new file of all its lines. A file that is no text has no line counts.
  std::optional<std::string> replaced;
  // A new file compares against an empty text, so its lines all count as additions. An old file
  // must be read now, before the write replaces it; if that fails, because it is too large or not
  // UTF-8, the value stays unset.
  if (!existed) replaced.emplace();
  else if (S_ISREG(st.st_mode))
    if (auto text = read_text_file(path)) replaced = std::move(*text);

  record_mutation(ctx, *target, existed ? MutationKind::Modify : MutationKind::Create);
  // Missing parent folders are created here, while edit_file leaves that off because its file has
  // already been read.
  if (auto written = write_tool_file(path, *content, true); !written) return write_failed(written.error());

  emit_file_written(ctx, path);
  invalidate_workspace_caches(ctx);
  record_edit_telemetry(ctx, *target,
                        {"write", "applied", existed ? "overwrite" : "create", std::nullopt, std::nullopt},
                        tool_elapsed_ms(started));
  // The revision is the hash of the text just written, the same value edit_file works out from the
  // file, so it can serve as the next `expected_revision` without another read.
  json result{{"bytes", content->size()},
              {"created", !existed},
              {"path", path_to_slash_string(path)},
              {"revision", sha256_hex(*content)}};
  // Without the old text the two counts are left out, not reported as zero.
  if (replaced) {
    const LineChanges changes = count_line_changes(*replaced, *content);
    result["additions"] = changes.additions;
    result["deletions"] = changes.deletions;
  }
  return tool_success(std::move(result));
}

ToolExecutionResult edit_file_tool(const ToolCall& call, ToolCallContext& ctx) {
  const auto started = std::chrono::steady_clock::now();
  const json& args = call.arguments;
  auto path_arg = file_path_arg(args);
  if (!path_arg) return tool_failure(tool_requires("edit_file", "path"));
  auto old_string = string_arg(args, "old_string", "oldString");
  if (!old_string) return tool_failure(tool_requires("edit_file", "old_string"));
  auto new_string = string_arg(args, "new_string", "newString");
  if (!new_string) return tool_failure(tool_requires("edit_file", "new_string"));
  const bool replace_all = bool_arg(args, "replace_all", "replaceAll").value_or(false);
  // Optional: without it the edit goes ahead on whatever the file holds now.
  const auto expected = string_arg(args, "expected_revision", "expectedRevision");

  auto target = resolve_writable_tool_path(*path_arg, ctx, "Refused edit.");
  if (!target) return tool_failure(std::move(target).error());
  const fs::path path(*target);
  auto text = read_text_file(path);
  if (!text) return tool_failure(fmt::format("Failed to read {}: {}", path.native(), text.error()));
  const std::string before = sha256_hex(*text);
  // Compares whole-file hashes, so a change anywhere in the file since the caller's read stops the
  // edit, even one far from `old_string`.
  if (expected && *expected != before) {
    record_edit_telemetry(ctx, *target, {"edit", "conflict", std::nullopt, "REVISION_MISMATCH", std::nullopt},
                          tool_elapsed_ms(started));
    return tool_failure(fmt::format(
        "Revision conflict: file changed since last read (expected {}, current {}). Re-read the file before editing.",
        *expected, before));
  }
  // Works on the text in memory. A failed match therefore returns before any mutation is recorded
  // or the disk is touched.
  EditOutcome outcome = apply_exact_edit(*text, *old_string, *new_string, replace_all);
  if (auto* error = std::get_if<EditError>(&outcome)) {
    record_edit_telemetry(ctx, *target, {"edit", "conflict", std::nullopt, error->code, error->matches},
                          tool_elapsed_ms(started));
    return tool_failure(error->message);
  }
  // The error case has returned above. This is a reference into `outcome`, which must stay alive
  // until the result is built.
  EditResult& edit = std::get<EditResult>(outcome);
  record_mutation(ctx, *target, MutationKind::Modify);
  if (auto written = write_tool_file(path, edit.content); !written)
    return tool_failure(fmt::format("Failed to write {}: {}", path.native(), written.error()));

  emit_file_written(ctx, path);
  invalidate_workspace_caches(ctx);
  const std::string name(strategy_name(edit.strategy));
  record_edit_telemetry(ctx, *target, {"edit", "applied", name, std::nullopt, edit.matches}, tool_elapsed_ms(started));
  // `afterRevision` lets a following edit pass its `expected_revision` without reading the file
  // again.
  return tool_success(json{{"afterRevision", sha256_hex(edit.content)},
                           {"beforeRevision", before},
                           {"firstChangedLine", edit.first_changed_line},
                           {"matches", edit.matches},
                           {"path", path_to_slash_string(path)},
                           {"strategy", name}});
}

ToolExecutionResult delete_file_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto path_arg = file_path_arg(call.arguments);
  if (!path_arg) return tool_failure(tool_requires("delete_file", "path"));
  // With an empty fallback, a policy refusal that has no text stays without one.
  auto target = resolve_writable_tool_path(*path_arg, ctx, "");
  if (!target) return tool_failure(std::move(target).error());
  const fs::path path(*target);
  // Recorded ahead of the unlink, after which there would be no content left to keep for a
  // rollback.
  record_mutation(ctx, *target, MutationKind::Delete);
  if (auto removed = remove_tool_file(path); !removed)
    return tool_failure(fmt::format("Failed to delete {}: {}", path.native(), removed.error()));
  invalidate_workspace_caches(ctx);
  return tool_success(json{{"deleted", path_to_slash_string(path)}});
}

}  // namespace torvanel::harness
