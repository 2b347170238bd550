#include "modules/harness/patch/patch_engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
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
  enum class Kind { add, remove, update, move } kind = Kind::add;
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
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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
    if (!it->second) return fail(fmt::format("apply_patch update `{}` failed: file was deleted earlier in patch.", target));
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
      case PatchOperation::Kind::add:
        planned[target] = op.content;
        plan.push_back({PlannedChange::Kind::add, target, {}, op.content});
        break;
      case PatchOperation::Kind::remove: {
        auto it = planned.find(target);
        const bool exists = it != planned.end() ? it->second.has_value() : regular_file_exists(target);
        if (!exists) return fail(fmt::format("apply_patch delete `{}` failed: target file does not exist.", target));
        planned[target] = std::nullopt;
        plan.push_back({PlannedChange::Kind::remove, target, {}, {}});
        break;
      }
      case PatchOperation::Kind::update: {
        std::string text = TRY(updated_text(op, target, planned));
        if (op.move_to) {
          const std::string destination = TRY(resolve_writable_tool_path(*op.move_to, ctx));
          // A move onto the source itself, or onto another name of the same file, would
          // remove the file it just wrote: it is an update.
          if (!same_file(target, destination)) {
            planned[target] = std::nullopt;
            planned[destination] = text;
            plan.push_back({PlannedChange::Kind::move, target, destination, std::move(text)});
            break;
          }
        }
        planned[target] = text;
        plan.push_back({PlannedChange::Kind::update, target, {}, std::move(text)});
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

Status make_parent(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return ok();
  if (auto made = create_folders(parent, 0777); !made)
    return fail(fmt::format("apply_patch create_dir `{}` failed: {}", parent.native(), made.error()));
  return ok();
}

void record(const ToolCallContext& ctx, const std::string& path, MutationKind kind) {
  record_file_mutation(*ctx.harness.mutation_history, ctx.session_id, ctx.turn_id, path, kind);
}

Status apply_change(const PlannedChange& change, const ToolCallContext& ctx, json& applied) {
  const std::string shown = path_to_slash_string(change.target);
  switch (change.kind) {
    case PlannedChange::Kind::add: {
      record(ctx, change.target, exists_at(change.target) ? MutationKind::Modify : MutationKind::Create);
      TRY_STATUS(make_parent(change.target));
      if (auto written = write_tool_file(change.target, change.content); !written)
        return fail(fmt::format("apply_patch add `{}` failed: {}", change.target, written.error()));
      emit_file_written(ctx, change.target);
      applied.push_back({{"op", "add"}, {"path", shown}});
      return ok();
    }
    case PlannedChange::Kind::remove:
      record(ctx, change.target, MutationKind::Delete);
      if (::unlink(change.target.c_str()) != 0)
        return fail(fmt::format("apply_patch delete `{}` failed: {}", change.target, last_os_error()));
      applied.push_back({{"op", "delete"}, {"path", shown}});
      return ok();
    case PlannedChange::Kind::update:
      record(ctx, change.target, MutationKind::Modify);
      TRY_STATUS(write_tool_file(change.target, change.content));
      emit_file_written(ctx, change.target);
      applied.push_back({{"op", "update"}, {"path", shown}});
      return ok();
    case PlannedChange::Kind::move: {
      record(ctx, change.destination, exists_at(change.destination) ? MutationKind::Modify : MutationKind::Create);
      TRY_STATUS(make_parent(change.destination));
      TRY_STATUS(write_tool_file(change.destination, change.content));
      ::unlink(change.target.c_str());  // the new file is in place; a source left behind loses nothing
      emit_file_written(ctx, change.destination);
      applied.push_back({{"from", shown}, {"op", "move"}, {"to", path_to_slash_string(change.destination)}});
      return ok();
    }
  }
  return ok();
}

}  // namespace

ToolExecutionResult apply_patch_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto patch = string_arg(call.arguments, "patch");
  if (!patch) return tool_failure(tool_requires("apply_patch", "patch"));
  auto plan = plan_patch(*patch, ctx);
  if (!plan) return tool_failure(std::move(plan).error());
  json applied = json::array();
  for (const PlannedChange& change : *plan)
    if (auto done = apply_change(change, ctx, applied); !done) return tool_failure(done.error());
  invalidate_workspace_caches(ctx);
  return tool_success(json{{"applied", std::move(applied)}});
}

}  // namespace torvanel::harness
