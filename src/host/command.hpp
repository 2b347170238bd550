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
#include <span>
#include <string_view>

#include "core/arrays.hpp"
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
  // As Inline, but where a host takes page calls on a loop of its own (a window's main loop),
  // run there as the call arrives, before the hop to the dispatching thread: only a hand-off
  // that never waits, on a road where a reply is awaited (a frame for a language server's
  // pipe, the rest left to its writer thread). Ahead of calls still queued for that thread.
  Arrival,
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
  return concat_arrays(tables...);
}

// Tables are sorted by (length, bytes): lookup compares the length first, then the bytes, with
// no hashing and no allocation.
constexpr bool command_name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Several tables joined into one, sorted for find_command().
template <std::size_t... Ns>
constexpr auto join_command_tables(const std::array<CommandRow, Ns>&... tables) {
  auto out = concat_rows(tables...);
  std::sort(out.begin(), out.end(),
            [](const CommandRow& a, const CommandRow& b) { return command_name_less(a.name, b.name); });
  return out;
}

template <std::size_t N>
constexpr bool has_duplicate_names(const std::array<CommandRow, N>& sorted) {
  for (std::size_t i = 1; i < N; ++i)
    if (sorted[i - 1].name == sorted[i].name) return true;
  return false;
}

template <std::size_t N>
constexpr bool all_handlers_set(const std::array<CommandRow, N>& table) {
  for (const auto& row : table)
    if (row.handler == nullptr || row.name.empty()) return false;
  return true;
}

// The row named exactly `name` in a joined table, or nullptr.
constexpr const CommandRow* find_command(std::span<const CommandRow> sorted, std::string_view name) {
  std::size_t lo = 0, hi = sorted.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const auto& row = sorted[mid];
    if (row.name.size() == name.size() && row.name == name) return &row;
    if (command_name_less(row.name, name)) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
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
void answer(Invocation&& inv) { inv.respond(F(inv)); }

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
