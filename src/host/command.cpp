#include "host/command.hpp"

#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace torvanel::host {

namespace {

// Logs and answers an exception that left the handler of `command`.
void answer_escaped(std::string_view command, Responder* responder, std::exception_ptr error) {
  std::string message = "internal error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  log::get("torvanel_lib::dispatcher")->error("command {} threw: {}", command, message);
  if (responder) responder->respond(fail(std::move(message)));
}

void run_guarded(const CommandRow& row, Invocation&& inv) {
  // Keep the responder alive past the handler so an exception can still be answered.
  std::shared_ptr<Responder> responder = inv.responder;
  try {
    row.handler(std::move(inv));
  } catch (...) {
    answer_escaped(row.name, responder.get(), std::current_exception());
  }
}

Runtime& runtime_of(const Invocation& inv) {
  return inv.ctx && inv.ctx->runtime ? *inv.ctx->runtime : Runtime::shared();
}

}  // namespace

void run_row(const CommandRow& row, Invocation&& inv) {
  switch (row.placement) {
    case Placement::Inline:
      run_guarded(row, std::move(inv));
      return;
    case Placement::Pool:
      runtime_of(inv).spawn_blocking([row, inv = std::move(inv)]() mutable { run_guarded(row, std::move(inv)); });
      return;
    case Placement::Task:
      runtime_of(inv).spawn([row, inv = std::move(inv)]() mutable { run_guarded(row, std::move(inv)); });
      return;
  }
}

void answer_exception(const Invocation& inv, std::exception_ptr error) {
  answer_escaped(inv.command, inv.responder.get(), std::move(error));
}

}  // namespace torvanel::host
