#include "app/exit_cleanup.hpp"

#include <chrono>

#include "core/log.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/audio/asr.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/lsp/session.hpp"
#include "modules/mcp/registry/registry.hpp"
#include "modules/mcp_server/local_server.hpp"

namespace torvanel::app {

void run_exit_cleanup(host::AppContext& ctx) {
  const auto started = std::chrono::steady_clock::now();
  auto& states = ctx.states;
  if (auto lsp = states.find<lsp::LspState>()) lsp::lsp_kill_all(*lsp);
  if (auto browser = states.find<browser::BrowserState>()) browser::shutdown_browser(*browser);
  if (auto harness = states.find<harness::HarnessState>()) harness::cancel_all_running_turns(*harness);
  if (auto mcp = states.find<mcp::McpRegistry>()) {
    mcp::close_all(*mcp);
    mcp::stop_local_mcp_server(*mcp);
  }
  if (auto acp = states.find<acp::AcpRegistry>()) acp::acp_close_all_clients(*acp);
  // The speech server is one per process, not a registered state.
  if (audio::stop_local_asr_server()) log::get("torvanel_lib")->info("stopped the local speech server");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::get("torvanel_lib")->info("exit clean-up finished in {} ms", took.count());
}

}  // namespace torvanel::app
