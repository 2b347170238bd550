#include "app/dispatcher.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace torvanel::app {

namespace {
void run_handler(host::CommandHandler handler, host::Invocation&& inv) {
  // Keep the responder alive past the handler so an exception can still be answered.
  auto responder = inv.responder;
  try {
    handler(std::move(inv));
  } catch (const std::exception& e) {
    log::get("torvanel_lib::app::dispatcher")->error("handler threw: {}", e.what());
    if (responder) responder->respond(fail(e.what()));
  } catch (...) {
    if (responder) responder->respond(fail("internal error"));
  }
}
}  // namespace

bool Dispatcher::dispatch(host::Invocation& inv) const {
  const CommandRow* row = find_command(table_, inv.command);
  if (!row) return false;
  if (row->kind == CommandKind::Sync) {
    run_handler(row->handler, std::move(inv));
    return true;
  }
  Runtime& rt = inv.ctx && inv.ctx->runtime ? *inv.ctx->runtime : Runtime::shared();
  rt.spawn([handler = row->handler, call = std::move(inv)]() mutable { run_handler(handler, std::move(call)); });
  return true;
}

}  // namespace torvanel::app
