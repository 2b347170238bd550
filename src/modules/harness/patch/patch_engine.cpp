#include "modules/harness/patch/patch_engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "modules/harness/patch/edit_engine.hpp"
#include "modules/harness/patch/patch_format.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/file_write_tools.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

struct PlannedChange {
  enum class Kind { Add, Remove, Update, Move } kind = Kind::Add;
  std::string target;  // the checked path; the source of a move
  std::string destination;
  std::string content;
};

// The planned text of a path, or its deleted mark (none).
using PlannedContents = std::map<std::string, std::optional<std::string>, std::less<>>;

bool regular_file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when two paths name one file: the same text, or the same device and inode.
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string line_ending_of(const std::string& text) { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

// New lines only: appended at the end in the file's line ending.
void append_lines(std::string& text, const std::vector<std::string>& lines) {
  const std::string eol = line_ending_of(text);
  if (!text.empty() && text.back() != '\n') text += eol;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += eol;
    text += lines[i];
  }
  if (text.empty() || text.back() != '\n') text += eol;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<std::string> updated_text(const PatchOperation& op, const std::string& target, const PlannedContents& planned) {
  std::string text;
  if (auto it = planned.find(target); it != planned.end()) {
    if (!it->second)
      return fail(fmt::format("apply_patch update `{}` failed: file was deleted earlier in patch.", target));
    text = *it->second;
  } else {
    auto read = read_text_file(target);
    if (!read) return fail(fmt::format("apply_patch read `{}` failed: {}", target, read.error()));
    text = std::move(*read);
  }
  for (std::size_t i = 0; i < op.hunks.size(); ++i) {
    const PatchHunk& hunk = op.hunks[i];
    if (hunk.old_lines.empty()) {
      append_lines(text, hunk.new_lines);
      continue;
    }
    EditOutcome outcome = apply_exact_edit(text, joined(hunk.old_lines), joined(hunk.new_lines), false);
    if (auto* error = std::get_if<EditError>(&outcome))
      return fail(fmt::format("hunk #{} for {} failed ({}): {}", i + 1, target, error->code, error->message));
    text = std::move(std::get<EditResult>(outcome).content);
  }
  return text;
}

Result<std::vector<PlannedChange>> plan_patch(std::string_view patch, const ToolCallContext& ctx) {
  auto operations = parse_patch(patch);
  if (!operations) return fail("Invalid patch: " + operations.error());
  std::vector<PlannedChange> plan;
  PlannedContents planned;
  for (const PatchOperation& op : *operations) {
    const std::string target = TRY(resolve_writable_tool_path(op.path, ctx));
    switch (op.kind) {
      case PatchOperation::Kind::Add:
        planned[target] = op.content;
        plan.push_back({PlannedChange::Kind::Add, target, {}, op.content});
        break;
      case PatchOperation::Kind::Remove: {
        auto it = planned.find(target);
        const bool exists = it != planned.end() ? it->second.has_value() : regular_file_exists(target);
        if (!exists) return fail(fmt::format("apply_patch delete `{}` failed: target file does not exist.", target));
        planned[target] = std::nullopt;
        plan.push_back({PlannedChange::Kind::Remove, target, {}, {}});
        break;
      }
      case PatchOperation::Kind::Update: {
        std::string text = TRY(updated_text(op, target, planned));
        if (op.move_to) {
          const std::string destination = TRY(resolve_writable_tool_path(*op.move_to, ctx));
          // A move onto the source itself, or onto another name of the same file, would
          // remove the file it just wrote: it is an update.
          if (!same_file(target, destination)) {
            planned[target] = std::nullopt;
            planned[destination] = text;
            plan.push_back({PlannedChange::Kind::Move, target, destination, std::move(text)});
            break;
          }
        }
        planned[target] = text;
        plan.push_back({PlannedChange::Kind::Update, target, {}, std::move(text)});
        break;
      }
    }
  }
  return plan;
}

bool exists_at(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The folder a change writes in, held for the change; an added or moved file's missing
// folders are made on the way.
Result<HeldFolder> hold_parent(const std::string& path, bool create) {
  const fs::path parent = fs::path(path).parent_path();
  auto held = hold_tool_folder(parent, create);
  if (!held && create)
    return fail(fmt::format("apply_patch create_dir `{}` failed: {}", parent.native(), held.error()));
  return held;
}

void record(const ToolCallContext& ctx, const std::string& path, MutationKind kind) {
  record_file_mutation(*ctx.harness.mutation_history, ctx.session_id, ctx.turn_id, path, kind);
}

// The prior state of the file a change replaces or removes, taken just before the change.
void record_change(const PlannedChange& change, const ToolCallContext& ctx) {
  switch (change.kind) {
    case PlannedChange::Kind::Add:
      return record(ctx, change.target, exists_at(change.target) ? MutationKind::Modify : MutationKind::Create);
    case PlannedChange::Kind::Remove: return record(ctx, change.target, MutationKind::Delete);
    case PlannedChange::Kind::Update: return record(ctx, change.target, MutationKind::Modify);
    case PlannedChange::Kind::Move:
      return record(ctx, change.destination,
                    exists_at(change.destination) ? MutationKind::Modify : MutationKind::Create);
  }
}

const std::string& written_path(const PlannedChange& change) {
  return change.kind == PlannedChange::Kind::Move ? change.destination : change.target;
}

// A failed write as each kind of change reports it.
std::string write_error(const PlannedChange& change, std::string error) {
  if (change.kind != PlannedChange::Kind::Add) return error;
  return fmt::format("apply_patch add `{}` failed: {}", change.target, error);
}

// The new content of a change (none for a removal), staged beside its file; its parent
// folders made first.
Result<std::optional<StagedWrite>> stage_change(const PlannedChange& change) {
  if (change.kind == PlannedChange::Kind::Remove) return std::optional<StagedWrite>();
  auto folder = hold_parent(written_path(change), change.kind != PlannedChange::Kind::Update);
  if (!folder) return fail(std::move(folder).error());
  auto staged = stage_tool_file(std::move(*folder), written_path(change), change.content);
  if (!staged) return fail(write_error(change, std::move(staged).error()));
  return std::optional<StagedWrite>(std::move(*staged));
}

// What the patch has changed so far: the answer's list and the folders to flush at the end.
struct Progress {
  json applied = json::array();
  std::set<fs::path> folders;
};

// Puts one staged change in place: its rename (or removal) is the step where the file changes.
Status put_in_place(const PlannedChange& change, std::optional<StagedWrite>& staged, const ToolCallContext& ctx,
                    Progress& progress) {
  const std::string shown = path_to_slash_string(change.target);
  if (change.kind == PlannedChange::Kind::Remove) {
    if (auto removed = remove_tool_file(change.target); !removed)
      return fail(fmt::format("apply_patch delete `{}` failed: {}", change.target, removed.error()));
    progress.folders.insert(fs::path(change.target).parent_path());
    progress.applied.push_back({{"op", "delete"}, {"path", shown}});
    return ok();
  }
  if (auto done = staged->commit(); !done) return fail(write_error(change, std::move(done).error()));
  progress.folders.insert(staged->folder());
  if (change.kind == PlannedChange::Kind::Move) {
    discard(remove_tool_file(change.target));  // the new file is in place; a source left behind loses nothing
    progress.folders.insert(fs::path(change.target).parent_path());
  }
  emit_file_written(ctx, written_path(change));
  if (change.kind == PlannedChange::Kind::Move)
    progress.applied.push_back({{"from", shown}, {"op", "move"}, {"to", path_to_slash_string(change.destination)}});
  else
    progress.applied.push_back({{"op", change.kind == PlannedChange::Kind::Add ? "add" : "update"}, {"path", shown}});
  return ok();
}

// At most this many files are staged (and held open) at once.
constexpr std::size_t kBatchFiles = 256;

// The changes from `begin` that can be staged together: each must see the files as the
// changes before it left them, so a batch ends after a removal (a delete, a move's source) and
// before a path the batch already writes.
std::size_t batch_end(const std::vector<PlannedChange>& plan, std::size_t begin) {
  std::set<std::string_view> written;
  std::size_t end = begin;
  while (end < plan.size() && end - begin < kBatchFiles) {
    const PlannedChange& change = plan[end];
    if (!written.insert(written_path(change)).second) break;
    ++end;
    if (change.kind == PlannedChange::Kind::Remove || change.kind == PlannedChange::Kind::Move) break;
  }
  return end;
}

// Applies changes [begin, end) in order: every new content staged, their writeback started
// together and then waited for, then each recorded and renamed into place. A failure keeps the
// changes before it, records the failing one (as its own write would have) and stops.
Status apply_batch(const std::vector<PlannedChange>& plan, std::size_t begin, std::size_t end,
                   const ToolCallContext& ctx, Progress& progress) {
  std::vector<std::optional<StagedWrite>> staged;
  staged.reserve(end - begin);
  std::optional<std::string> failure;
  for (std::size_t k = begin; k < end; ++k) {
    auto one = stage_change(plan[k]);
    if (!one) {
      failure = std::move(one).error();
      break;
    }
    staged.push_back(std::move(*one));
  }
  for (auto& s : staged)
    if (s) s->start_writeback();
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (!staged[i]) continue;
    if (auto flushed = staged[i]->flush(); !flushed) {
      failure = write_error(plan[begin + i], std::move(flushed).error());
      staged.resize(i);
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    record_change(plan[begin + i], ctx);
    TRY_STATUS(put_in_place(plan[begin + i], staged[i], ctx, progress));
  }
  if (!failure) return ok();
  record_change(plan[begin + staged.size()], ctx);
  return fail(std::move(*failure));
}

Status apply_plan(const std::vector<PlannedChange>& plan, const ToolCallContext& ctx, Progress& progress) {
  for (std::size_t begin = 0; begin < plan.size();) {
    const std::size_t end = batch_end(plan, begin);
    TRY_STATUS(apply_batch(plan, begin, end, ctx, progress));
    begin = end;
  }
  return ok();
}

}  // namespace

ToolExecutionResult apply_patch_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto patch = string_arg(call.arguments, "patch");
  if (!patch) return tool_failure(tool_requires("apply_patch", "patch"));
  auto plan = plan_patch(*patch, ctx);
  if (!plan) return tool_failure(std::move(plan).error());
  Progress progress;
  const Status done = apply_plan(*plan, ctx, progress);
  // Once per folder, for every change in place (those before a failure included).
  for (const auto& folder : progress.folders) flush_folder(folder.empty() ? fs::path(".") : folder);
  if (!done) return tool_failure(done.error());
  invalidate_workspace_caches(ctx);
  return tool_success(json{{"applied", std::move(progress.applied)}});
}

}  // namespace torvanel::harness
