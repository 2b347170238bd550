#include "modules/history/commands.hpp"

#include "core/clock.hpp"
#include "host/invocation.hpp"
#include "modules/history/history.hpp"

namespace torvanel::history {

namespace {

// Runs `body` on the loaded history with the state's lock held for the whole command.
template <class F>
Result<json> with_history(const host::Invocation& inv, F body) {
  auto state = TRY(inv.state<HistoryState>());
  std::lock_guard lock(state->mutex);
  if (!state->data) state->data = load_history();
  return body(*state->data);
}

}  // namespace

Result<json> history_suggest(const host::Invocation& inv) {
  auto line = TRY(inv.arg<std::string>("line"));
  return with_history(inv, [&](HistoryData& data) -> Result<json> {
    auto best = suggest(data, line);
    return or_null<json>(best);
  });
}

Result<json> history_command_words(const host::Invocation& inv) {
  auto prefix = TRY(inv.arg<std::string>("prefix"));
  auto limit = TRY(inv.arg<std::optional<std::uint64_t>>("limit"));
  return with_history(inv, [&](HistoryData& data) -> Result<json> {
    return json(command_words(data, prefix, limit.value_or(kDefaultCommandsLimit)));
  });
}

Result<json> history_record(const host::Invocation& inv) {
  auto command = TRY(inv.arg<std::string>("command"));
  return with_history(inv, [&](HistoryData& data) -> Result<json> {
    record(data, command, std::max<std::int64_t>(0, now_unix_ms()) / 1000);
    return json(nullptr);
  });
}

Result<json> history_list(const host::Invocation& inv) {
  auto query = TRY(inv.arg<std::string>("query"));
  auto limit = TRY(inv.arg<std::optional<std::uint64_t>>("limit"));
  return with_history(inv, [&](HistoryData& data) -> Result<json> {
    return json(list(data, query, limit.value_or(kDefaultListLimit)));
  });
}

}  // namespace torvanel::history
