#include "host/command.hpp"

#include <memory>
#include <string>

#include "core/hop_trace.hpp"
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

template <class Handler>
void run_guarded(std::string_view name, const Handler& handler, Invocation&& inv) {
  // Keep the responder alive past the handler so an exception can still be answered.
  std::shared_ptr<Responder> responder = inv.responder;
  try {
    handler(std::move(inv));
  } catch (...) {
    answer_escaped(name, responder.get(), std::current_exception());
  }
  if (hop_trace::enabled()) hop_trace::mark(std::string("ran ").append(name));
}

Runtime& runtime_of(const Invocation& inv) {
  return inv.ctx && inv.ctx->runtime ? *inv.ctx->runtime : Runtime::shared();
}

template <class Handler>
void place(Placement placement, std::string_view name, Handler handler, Invocation&& inv) {
  switch (placement) {
    case Placement::Inline:
    case Placement::Arrival: run_guarded(name, handler, std::move(inv)); return;
    case Placement::Pool:
      runtime_of(inv).spawn_blocking([name, handler = std::move(handler), inv = std::move(inv)]() mutable {
        run_guarded(name, handler, std::move(inv));
      });
      return;
    case Placement::Task:
      runtime_of(inv).spawn([name, handler = std::move(handler), inv = std::move(inv)]() mutable {
        run_guarded(name, handler, std::move(inv));
      });
      return;
  }
}

}  // namespace

// With tracing on, every command's arrival and the end of its handler are marked: the start-up
// bench tells from them which calls the page waits for.
void run_row(const CommandRow& row, Invocation&& inv) {
  if (hop_trace::enabled()) hop_trace::mark(std::string("call ").append(row.name));
  place(row.placement, row.name, row.handler, std::move(inv));
}

void run_placed(Placement placement, std::string_view name, std::function<void(Invocation&&)> handler,
                Invocation&& inv) {
  place(placement, name, std::move(handler), std::move(inv));
}

void answer_exception(const Invocation& inv, std::exception_ptr error) {
  answer_escaped(inv.command, inv.responder.get(), std::move(error));
}

}  // namespace torvanel::host
