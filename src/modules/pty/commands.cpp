#include "modules/pty/commands.hpp"

#include "core/hop_trace.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/pty/pty_state.hpp"
#include "modules/pty/session.hpp"
#include "modules/pty/shells.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::pty {

namespace {

std::shared_ptr<spdlog::logger> pty_log() { return log::get("torvanel_lib::modules::pty"); }

}  // namespace

Result<json> pty_open(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  OpenRequest request;
  request.cols = TRY(inv.arg<std::uint16_t>("cols"));
  request.rows = TRY(inv.arg<std::uint16_t>("rows"));
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  request.workspace = TRY(workspace::workspace_env_arg(inv));
  request.blocks = TRY(inv.arg<std::optional<bool>>("blocks")).value_or(false);
  request.shell = TRY(inv.arg<std::optional<std::string>>("shell"));
  request.on_data = TRY(inv.channel("onData"));
  request.on_exit = TRY(inv.channel("onExit"));
  request.owner = inv.window_label;
  request.cwd = resolve_pty_cwd(*registry, cwd, request.workspace);

  // Spent even when the open fails.
  const std::uint32_t id = state->next_id.fetch_add(1);
  Result<std::shared_ptr<PtySession>> opened = fail("");
  try {
    opened = pty_open_session(id, request, state, inv.ctx ? inv.ctx->host : nullptr);
  } catch (const std::exception& e) {
    pty_log()->error("pty_open join failed: {}", e.what());
    return fail(e.what());
  }
  if (!opened) {
    pty_log()->error("pty_open failed: {}", opened.error());
    return fail(opened.error());
  }
  std::shared_ptr<PtySession> session = *opened;
  std::shared_ptr<PtySession> replaced;
  {
    std::unique_lock lock(state->sessions_mutex);
    auto& slot = state->sessions[id];
    replaced = std::move(slot);
    slot = session;
  }
  if (replaced) drop_session_locked(std::move(replaced));
  // A child that ended before it was in the table: its waiter found nothing to remove.
  if (session->exited->load())
    if (auto gone = take_session(*state, id)) drop_on_own_thread(*state, id, std::move(gone), false);
  pty_log()->info("pty opened id={} cols={} rows={}", id, request.cols, request.rows);
  return json(id);
}

Result<json> pty_write(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  const host::RawBody* raw = inv.raw_body();
  // A JSON call carries no request headers here, only its body.
  if (!raw) return fail("pty_write: expected raw body");
  auto header = raw->headers.find("x-pty-id");
  auto id = header == raw->headers.end() ? std::nullopt : parse_pty_id(header->second);
  if (!id) return fail("pty_write: missing x-pty-id header");
  hop_trace::mark("ipc");
  TRY_STATUS(pty_write_bytes(*state, *id, raw->bytes));
  hop_trace::mark("written");
  return json(nullptr);
}

Result<json> pty_resize(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto cols = TRY(inv.arg<std::uint16_t>("cols"));
  auto rows = TRY(inv.arg<std::uint16_t>("rows"));
  TRY_STATUS(pty_resize_session(*state, id, cols, rows));
  return json(nullptr);
}

Result<json> pty_close(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  pty_close_session(*state, id);
  return json(nullptr);
}

Result<json> pty_close_all(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  return json(pty_close_owned_by(*state, inv.window_label));
}

Result<json> pty_has_foreground_job(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  return json(TRY(pty_foreground_check(*state, id, "pty_has_foreground_job")));
}

Result<json> pty_has_foreground_process(const host::Invocation& inv) {
  auto state = TRY(inv.state<PtyState>());
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  return json(TRY(pty_foreground_check(*state, id, "pty_has_foreground_process")));
}

Result<json> pty_shell_name(const host::Invocation&) {
  const std::string stem = default_shell_path().stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return json("");
  return json(ascii_lower(stem));
}

Result<ordered_json> pty_list_shells(const host::Invocation&) {
  ordered_json list = ordered_json::array();
  for (const auto& shell : detect_shells()) list.push_back(to_json(shell));
  return list;
}

}  // namespace torvanel::pty
