#include "modules/control/control_commands.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/control/control_files.hpp"
#include "modules/control/dock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"

namespace torvanel::control {

namespace {

ordered_json sessions_json(host::AppContext& app) {
  auto harness = app.states.find<harness::HarnessState>();
  if (!harness) return ordered_json::array();
  harness::init_journal_dir(*harness->journal);
  return jsonrecord::write(harness::list_journal_files(*harness->journal));
}

}  // namespace

host::Answer control_status(const host::Invocation& inv) {
  auto state = TRY(inv.state<ControlState>());
  auto server = state->current();
  auto token_path = control_token_path();
  std::string token;
  if (server) token = server->token();
  else if (token_path) token = read_token_file(*token_path).value_or("");
  ordered_json out;
  out["enabled"] = server != nullptr;
  out["bindLan"] = load_control_prefs().bind_lan;
  out["url"] = server ? control_base_url(server->addr()) : "";
  out["token"] = std::move(token);
  out["tokenPath"] = token_path ? utf8_lossy(token_path->string()) : "";
  out["bind"] = server ? socket_address_text(server->addr()) : "";
  out["subscribers"] = server ? server->subscriber_count() : 0;
  out["sessions"] = sessions_json(*inv.ctx);
  out["dockRunning"] = dock_running(*inv.ctx);
  return out;
}

host::Answer control_configure(const host::Invocation& inv) {
  auto state = TRY(inv.state<ControlState>());
  bool enabled = TRY(inv.arg<bool>("enabled"));
  bool bind_lan = TRY(inv.arg<bool>("bindLan"));
  std::lock_guard configuring(state->configure_mutex);
  TRY_STATUS(save_control_prefs(ControlPrefs{.enabled = enabled, .bind_lan = bind_lan}));
  std::shared_ptr<ControlServer> old;
  ControlServerOptions options;
  {
    std::lock_guard lock(state->mutex);
    old.swap(state->server);
    options = state->options;
  }
  // Closed before the new one binds, so the port comes back.
  if (old) old->stop();
  old.reset();
  ordered_json out;
  out["enabled"] = enabled;
  if (!enabled) {
    out["url"] = "";
    out["bind"] = "";
    return out;
  }
  auto server = TRY(ControlServer::start(inv.ctx, bind_lan, options));
  out["url"] = control_base_url(server->addr());
  out["bind"] = socket_address_text(server->addr());
  std::lock_guard lock(state->mutex);
  state->server = std::move(server);
  return out;
}

host::Answer control_rotate_token(const host::Invocation& inv) {
  auto state = TRY(inv.state<ControlState>());
  std::string token = generate_control_token();
  auto path = control_token_path();
  if (!path) return fail(std::string(kNoAppLocalData));
  TRY_STATUS(write_token_file(*path, token));
  std::lock_guard lock(state->mutex);
  if (state->server) state->server->replace_token(token);
  return ordered_json(token);
}

std::shared_ptr<SubscriberHub> running_hub(host::AppContext& app) {
  auto state = app.states.find<ControlState>();
  if (!state) return nullptr;
  auto server = state->current();
  return server ? server->hub() : nullptr;
}

void setup_control_plane(host::AppContext& app, std::uint16_t port) {
  auto log = log::get(kControlLogTarget);
  auto state = app.states.find<ControlState>();
  if (!state) {
    state = std::make_shared<ControlState>();
    if (!app.states.manage(state)) state = app.states.find<ControlState>();
  }
  ControlServerOptions options;
  {
    std::lock_guard lock(state->mutex);
    state->options.port = port;
    options = state->options;
  }
  ControlPrefs prefs = load_control_prefs();
  if (!prefs.enabled) {
    log->info("[control] control plane disabled by preference");
    return;
  }
  auto server = ControlServer::start(&app, prefs.bind_lan, options);
  if (!server) {
    log->warn("[control] control plane unavailable: {}", server.error());
    return;
  }
  log->info("[control] harness control plane at {} (bind {})", control_base_url((*server)->addr()),
            socket_address_text((*server)->addr()));
  std::lock_guard lock(state->mutex);
  state->server = std::move(*server);
}

}  // namespace torvanel::control
