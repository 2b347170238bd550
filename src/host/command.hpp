#pragma once
// One row of the command table, and the adapters that turn plain functions into handlers.
// Each module exposes `inline constexpr std::array<CommandRow, N> commands{...}`; the
// application joins them into one table checked at compile time.
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

enum class CommandKind : std::uint8_t { Sync, Async };

// A handler owns the call and answers it through inv.respond(), now or later.
using CommandHandler = void (*)(Invocation&& inv);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
  // The channel arguments the command takes, comma-separated ("onData,onExit"), so tools
  // can supply them when a caller leaves them out.
  std::string_view channels = {};
};

// The answer of a handler that threw: its message, never an escaping exception.
inline void answer_exception(const Invocation& inv, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    inv.respond(fail(e.what()));
  } catch (...) {
    inv.respond(fail("internal error"));
  }
}

// A handler function: `Result<json> f(const Invocation&)`, or `Result<ordered_json>` for
// answers whose key order is fixed.
template <auto F>
concept AnswerFunction = requires(const Invocation& inv) {
  { F(inv) } -> std::convertible_to<Answer>;
};

// A handler that computes its answer in place (on the calling thread for a Sync row, in its
// task for an Async row).
template <auto F>
  requires AnswerFunction<F>
void answer(Invocation&& inv) {
  try {
    inv.respond(F(inv));
  } catch (...) {
    answer_exception(inv, std::current_exception());
  }
}

// A handler whose work blocks (files, git, database, processes): it runs on the blocking
// pool and answers from there.
template <auto F>
  requires AnswerFunction<F>
void answer_blocking(Invocation&& inv) {
  Runtime& rt = inv.ctx && inv.ctx->runtime ? *inv.ctx->runtime : Runtime::shared();
  rt.spawn_blocking([inv = std::move(inv)]() mutable {
    try {
      inv.respond(F(inv));
    } catch (...) {
      answer_exception(inv, std::current_exception());
    }
  });
}

}  // namespace torvanel::host
