#pragma once
// Coding-agent activity seen in a terminal's output. The reader scans operating-system
// commands (ESC "]" payload BEL or ESC "\"), never removing them from the stream, and turns
// the notify form of the agent hooks (OSC 777), generic notifications (OSC 777, OSC 9) and
// the shell's command marks (OSC 133 C and D) into agent signals.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::pty {

inline constexpr std::string_view kAgentSignalEvent = "torvanel:agent-signal";
inline constexpr std::array<std::string_view, 6> kAgentNames{"claude", "codex", "gemini", "pi", "opencode", "grok"};
// The longest payload kept; a longer one is discarded without effect.
inline constexpr std::size_t kMaxOscPayload = 2048;

enum class AgentSignalKind { Started, Working, Attention, Finished, Exited };
std::string_view agent_signal_kind_name(AgentSignalKind kind);

struct AgentSignal {
  AgentSignalKind kind;
  std::optional<std::string> agent;  // set for `started` only
  bool operator==(const AgentSignal&) const = default;
};

// {"id", "kind", "agent"} in this order; agent null except for "started".
ordered_json agent_signal_payload(std::uint32_t terminal_id, const AgentSignal& signal);

// Finds complete OSC payloads across reads.
class OscScanner {
 public:
  using Dispatch = std::function<void(std::string_view payload)>;
  void feed(std::span<const std::uint8_t> bytes, const Dispatch& dispatch);

 private:
  enum class State : std::uint8_t { Ground, Escape, Payload, PayloadEscape };
  State state_ = State::Ground;
  std::string payload_;
};

// Whether an agent is running in the terminal, and what was last reported.
class AgentSignalTracker {
 public:
  using Emit = std::function<void(const AgentSignal&)>;

  // One complete OSC payload.
  void on_osc(std::string_view payload, const Emit& emit);
  // The terminal's output ended.
  void on_end(const Emit& emit);
  bool active() const { return active_; }

 private:
  void start(std::string_view agent, const Emit& emit);
  void on_notify(std::string_view signal, const Emit& emit);
  void on_command_start(std::string_view rest, const Emit& emit);

  bool active_ = false;
  bool pending_ = false;  // attention or finished reported since the last working
};

// The agent a command line starts, by the base name of its words (options skipped): a base
// name that is an agent's name, or that name followed by "-" and more.
std::optional<std::string_view> agent_of_command(std::string_view command);

}  // namespace torvanel::pty
