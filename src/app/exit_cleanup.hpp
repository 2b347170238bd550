#pragma once
// The exit clean-up: once, when the application's loop has ended (or the headless wait), it
// stops what would outlive the window: language servers, the automated browser, running agent
// turns, MCP clients and the local MCP server, ACP agents and the local speech server. Each
// step takes its state's live contents out under that state's lock, releases it, then kills
// or closes; a state that is not registered skips its step. Nothing is waited for.
#include "host/invocation.hpp"

namespace torvanel::app {

// Called once per process, by the run paths, after their loop or wait has ended.
void run_exit_cleanup(host::AppContext& ctx);

}  // namespace torvanel::app
