#pragma once
// One row of a command table, the adapter that turns a plain function into a handler, and the
// one place that runs a row: where the row says, inside the error boundary. Each module
// exposes `inline constexpr std::array<CommandRow, N> <area>_commands{...}`; the application
// joins them into one table checked at compile time. The shell-plugin operations are a second
// table of the same rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

// Where a row's work runs. The row says it once; run_row() does the posting, so no handler
// places itself.
enum class Placement : std::uint8_t {
  // On the dispatching thread, answered before dispatch returns. Only in-memory work that
  // never waits (keystrokes, resizes, state reads): every other call queues behind it.
  Inline,
  // On the blocking pool: files, git, databases, processes, the window host, anything that
  // may wait. The caller still gets one answer per call.
  Pool,
  // As a task on the run time's workers: a handler that owns the call and answers it later
  // from the work it started.
  Task,
};

// A handler owns the call and answers it through inv.respond(), now or later.
using CommandHandler = void (*)(Invocation&& inv);

struct CommandRow {
  std::string_view name;
  Placement placement;
  CommandHandler handler;
  // The channel arguments the command takes, comma-separated ("onData,onExit"), so tools
  // can supply them when a caller leaves them out.
  std::string_view channels = {};
};

// The rows of several tables, one after the other (an area's tables into its one list).
template <std::size_t... Ns>
constexpr auto concat_rows(const std::array<CommandRow, Ns>&... tables) {
  std::array<CommandRow, (Ns + ... + 0)> out{};
  std::size_t at = 0;
  ((std::copy(tables.begin(), tables.end(), out.begin() + at), at += Ns), ...);
  return out;
}

// A handler function: `Result<json> f(const Invocation&)`, or `Result<ordered_json>` for
// answers whose key order is fixed.
template <auto F>
concept AnswerFunction = requires(const Invocation& inv) {
  { F(inv) } -> std::convertible_to<Answer>;
};

// A handler that computes its answer where its row is placed. Exceptions are left to the
// boundary of run_row().
template <auto F>
  requires AnswerFunction<F>
void answer(Invocation&& inv) {
  inv.respond(F(inv));
}

// Runs the row's handler where the row says. Any exception that leaves the handler is logged
// once with the command's name and answered as an error; nothing escapes.
void run_row(const CommandRow& row, Invocation&& inv);

// The same for a handler held by value (the shell-plugin operations); `name` must outlive
// the call.
void run_placed(Placement placement, std::string_view name, std::function<void(Invocation&&)> handler,
                Invocation&& inv);

// The same boundary for a handler that answers from a thread of its own: logs `error` with
// the call's command name and answers its message.
void answer_exception(const Invocation& inv, std::exception_ptr error);

}  // namespace torvanel::host
