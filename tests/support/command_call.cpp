/*
 * Finds a command's row by name, runs it with a responder that fulfils a promise, and blocks the
 * caller until the answer or the timeout. An unknown name or a missing answer throws, while an
 * error from the command itself comes back as a value.
 */
#include "support/command_call.hpp"

#include <future>
#include <stdexcept>

namespace torvanel::testing {

host::Answer call_command_ordered(std::span<const host::CommandRow> rows, std::string_view name, json args,
                                  host::AppContext& ctx, std::chrono::milliseconds timeout) {
  const host::CommandRow* row = nullptr;
  // The loop does not stop at a match, so of two rows with the same name the last is used.
  for (const auto& r : rows)
    if (r.name == name) row = &r;
  if (!row) throw std::invalid_argument("no such command row: " + std::string(name));
  // Shared with the responder, so an answer arriving after the timeout still finds a live promise.
  auto answer = std::make_shared<std::promise<host::Answer>>();
  auto future = answer->get_future();
  auto responder = std::make_shared<host::Responder>([answer](host::Answer r) { answer->set_value(std::move(r)); });
  host::run_row(*row, host::Invocation(std::string(name), std::move(args), &ctx, std::move(responder)));
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("the command did not answer");
  return future.get();
}

Result<json> call_command(std::span<const host::CommandRow> rows, std::string_view name, json args,
                          host::AppContext& ctx, std::chrono::milliseconds timeout) {
  auto answer = call_command_ordered(rows, name, std::move(args), ctx, timeout);
  if (!answer) return fail(std::move(answer).error());
  return json(std::move(*answer));
}

}  // namespace torvanel::testing
