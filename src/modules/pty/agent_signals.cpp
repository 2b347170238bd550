#include "modules/pty/agent_signals.hpp"

#include <cstring>

#include "core/text.hpp"

namespace torvanel::pty {

namespace {

constexpr std::uint8_t kEsc = 0x1b;
constexpr std::uint8_t kBel = 0x07;

// The words of valid UTF-8 text, split at Unicode white space.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t i = 0;
  auto next_char = [&](std::size_t at, char32_t& c) -> std::size_t {
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len && at + k < text.size(); ++k) c = (c << 6) | (text[at + k] & 0x3F);
    return len;
  };
  while (i < text.size()) {
    char32_t c;
    std::size_t len = next_char(i, c);
    if (is_unicode_whitespace(c)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size()) {
      len = next_char(i, c);
      if (is_unicode_whitespace(c)) break;
      i += len;
    }
    f(text.substr(start, i - start));
  }
}

}  // namespace

std::string_view agent_signal_kind_name(AgentSignalKind kind) {
  switch (kind) {
    case AgentSignalKind::Started: return "started";
    case AgentSignalKind::Working: return "working";
    case AgentSignalKind::Attention: return "attention";
    case AgentSignalKind::Finished: return "finished";
    case AgentSignalKind::Exited: return "exited";
  }
  return "exited";
}

ordered_json agent_signal_payload(std::uint32_t terminal_id, const AgentSignal& signal) {
  ordered_json payload;
  payload["id"] = terminal_id;
  payload["kind"] = agent_signal_kind_name(signal.kind);
  payload["agent"] = or_null(signal.agent);
  return payload;
}

// ---- OscScanner -----------------------------------------------------------------------------

void OscScanner::feed(std::span<const std::uint8_t> bytes, const Dispatch& dispatch) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::Ground: {
        p = static_cast<const std::uint8_t*>(std::memchr(p, kEsc, end - p));
        if (!p) return;
        ++p;
        state_ = State::Escape;
        break;
      }
      case State::Escape: {
        const std::uint8_t b = *p++;
        if (b == ']') {
          payload_.clear();
          state_ = State::Payload;
        } else if (b != kEsc) {
          state_ = State::Ground;
        }
        break;
      }
      case State::Payload: {
        // The run of payload bytes up to the next terminator candidate, in one step.
        const std::uint8_t* stop = p;
        while (stop < end && *stop != kBel && *stop != kEsc) ++stop;
        const std::size_t run = stop - p;
        const std::size_t room = kMaxOscPayload - payload_.size();
        if (run > room) {
          // The first byte past the limit discards the payload and is itself taken.
          payload_.clear();
          state_ = State::Ground;
          p += room + 1;
          break;
        }
        payload_.append(reinterpret_cast<const char*>(p), run);
        p = stop;
        if (p == end) return;
        if (*p++ == kBel) {
          dispatch(payload_);
          payload_.clear();
          state_ = State::Ground;
        } else {
          state_ = State::PayloadEscape;
        }
        break;
      }
      case State::PayloadEscape: {
        const std::uint8_t b = *p++;
        if (b == kEsc) break;
        if (b == '\\') dispatch(payload_);
        payload_.clear();
        state_ = State::Ground;
        break;
      }
    }
  }
}

// ---- AgentSignalTracker ---------------------------------------------------------------------

void AgentSignalTracker::start(std::string_view agent, const Emit& emit) {
  if (active_) return;
  active_ = true;
  pending_ = false;
  emit(AgentSignal{AgentSignalKind::Started, std::string(agent)});
}

void AgentSignalTracker::on_notify(std::string_view signal, const Emit& emit) {
  if (signal.empty()) return;
  std::string_view agent = "claude";
  std::string_view kind = signal;
  if (auto semi = signal.find(';'); semi != std::string_view::npos) {
    agent = signal.substr(0, semi);
    kind = signal.substr(semi + 1);
    if (!is_valid_utf8(agent)) return;
    bool known = false;
    for (auto name : kAgentNames) known = known || name == agent;
    if (!known) return;
  }
  if (kind == "working") {
    start(agent, emit);
    if (pending_) {
      pending_ = false;
      emit(AgentSignal{AgentSignalKind::Working, std::nullopt});
    }
  } else if (kind == "attention" || kind == "finished") {
    start(agent, emit);
    pending_ = true;
    emit(AgentSignal{kind == "attention" ? AgentSignalKind::Attention : AgentSignalKind::Finished, std::nullopt});
  }
}

void AgentSignalTracker::on_command_start(std::string_view rest, const Emit& emit) {
  if (active_) return;
  std::string_view command = rest.starts_with("C;") ? rest.substr(2) : std::string_view{};
  if (!is_valid_utf8(command)) return;
  if (auto agent = agent_of_command(command)) start(*agent, emit);
}

void AgentSignalTracker::on_osc(std::string_view payload, const Emit& emit) {
  const auto semi = payload.find(';');
  const std::string_view code = payload.substr(0, semi);
  const std::string_view rest = semi == std::string_view::npos ? std::string_view{} : payload.substr(semi + 1);
  auto generic = [&] {
    if (!active_) return;
    pending_ = true;
    emit(AgentSignal{AgentSignalKind::Attention, std::nullopt});
  };
  if (code == "777") {
    for (std::string_view prefix : {std::string_view("notify;Torvanel;"), std::string_view("notify;Kavri;")})
      if (rest.starts_with(prefix)) return on_notify(rest.substr(prefix.size()), emit);
    generic();
  } else if (code == "9") {
    if (rest == "4" || rest.starts_with("4;")) return;  // progress reports
    generic();
  } else if (code == "133") {
    if (rest.starts_with('C')) {
      on_command_start(rest, emit);
    } else if (rest.starts_with('D') && active_) {
      active_ = false;
      pending_ = false;
      emit(AgentSignal{AgentSignalKind::Exited, std::nullopt});
    }
  }
}

void AgentSignalTracker::on_end(const Emit& emit) {
  if (!active_) return;
  active_ = false;
  pending_ = false;
  emit(AgentSignal{AgentSignalKind::Exited, std::nullopt});
}

std::optional<std::string_view> agent_of_command(std::string_view command) {
  std::optional<std::string_view> found;
  for_each_word(command, [&](std::string_view word) {
    if (found || word.starts_with('-')) return;
    auto slash = word.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
    for (auto name : kAgentNames) {
      if (base.starts_with(name) && (base.size() == name.size() || base[name.size()] == '-')) {
        found = name;
        return;
      }
    }
  });
  return found;
}

}  // namespace torvanel::pty
