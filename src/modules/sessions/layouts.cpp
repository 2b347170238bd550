/*
 * Keeps one layout row per workspace session: save_layout runs check_layout before its only write,
 * and load_layout hands the stored text back without parsing it.
 */
#include "modules/sessions/layouts.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"

namespace torvanel::sessions {

namespace {

Status check_layout(std::string_view layout_json, std::int64_t focused_leaf_id) {
  // The size is checked before parsing, so an oversized text costs no parse.
  if (layout_json.size() > kMaxLayoutBytes) return fail(fmt::format("layout too large: {} bytes", layout_json.size()));
  const auto layout = parse_json(layout_json);
  if (!layout) return fail("invalid layout json: " + layout.error());
  // Only an object may be searched, so any other value gets end() as its result. "[]" and "{}"
  // thus give the same missing root error, while {"root":null} passes this test and fails the
  // next.
  const auto root = layout->is_object() ? layout->find("root") : layout->end();
  if (!layout->is_object() || root == layout->end()) return fail("layout json missing root");
  if (root->is_null()) return fail("layout root is null");
  // 1 is the smallest leaf id accepted; 0 and negative values are refused.
  if (focused_leaf_id < 1) return fail(fmt::format("invalid focused leaf id: {}", focused_leaf_id));
  return ok();
}

}  // namespace

Status save_layout(sqlite::Database& db, std::string_view workspace_session_id, std::string_view layout_json,
                   std::int64_t focused_leaf_id) {
  TRY_STATUS(check_layout(layout_json, focused_leaf_id));
  // The workspace session id is the conflict key, so a second save updates its row instead of
  // adding one.
  return db.run(
      "INSERT INTO workspace_session_layout (workspace_session_id, layout_json, focused_leaf_id, updated_at) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(workspace_session_id) DO UPDATE SET "
      "layout_json = excluded.layout_json, focused_leaf_id = excluded.focused_leaf_id, updated_at = "
      "excluded.updated_at",
      workspace_session_id, layout_json, focused_leaf_id, now_unix_ms());
}

Result<ordered_json> load_layout(sqlite::Database& db, std::string_view workspace_session_id) {
  auto row = TRY(
      db.prepare("SELECT layout_json, focused_leaf_id FROM workspace_session_layout WHERE workspace_session_id = ?1"));
  TRY_STATUS(row.bind(1, workspace_session_id));
  // No row is a normal answer, given as JSON null and not as an error.
  if (!TRY(row.step())) return ordered_json(nullptr);
  ordered_json layout = ordered_json::object();
  layout["layoutJson"] = TRY(row.read_text(0));
  layout["focusedLeafId"] = TRY(row.read_int64(1));
  return layout;
}

}  // namespace torvanel::sessions
