/*
 * Delivers a turn's events and turns model deltas into start, delta and end parts. TurnSink
 * serialises delivery among its copies, while StreamPartState remembers which parts of the current
 * step are open.
 */
#include "modules/harness/loop_driver/turn_events.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace torvanel::harness {

TurnSink::TurnSink(std::function<void(const json&)> deliver, bool answers_ui_tools)
    : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
  shared_->answers_ui_tools = answers_ui_tools;
}

void TurnSink::send(const json& object) const {
  if (!shared_ || !shared_->deliver) return;
  // The lock is held during delivery and is not recursive, so a deliverer must not send on the
  // same sink.
  std::lock_guard lock(shared_->mutex);
  shared_->deliver(object);
}

void emit_turn_event(JournalStore& journal, std::string_view session_id, const TurnSink& sink, const json& event) {
  journal_append(journal, session_id, event);
  sink.send(event);
}

StreamPartState StreamPartState::for_step(bool is_root, std::size_t step, TurnSink sink) {
  // Step 3 gets "txt-3" and "rsn-3", so parts of different steps never share an id.
  return StreamPartState{is_root,        false, false, fmt::format("txt-{}", step), fmt::format("rsn-{}", step),
                         std::move(sink)};
}

namespace {

void send_part(const StreamPartState& s, std::string_view type, const std::string& id) {
  s.sink.send(json{{"type", type}, {"id", id}});
}

void close_reasoning(StreamPartState& s) {
  if (!s.reasoning_open) return;
  send_part(s, "reasoning-end", s.reasoning_id);
  s.reasoning_open = false;
}

}  // namespace

// Example for step 0: a reasoning delta, a text delta and a tool start give reasoning-start,
// reasoning-delta, reasoning-end, text-start, text-delta, text-end, tool-input-start.
void emit_stream_delta_parts(StreamPartState& s, const StreamDelta& delta) {
  if (!s.is_root) return;
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, TextDelta>) {
          close_reasoning(s);
          // Text that follows a tool start in the same step opens the part again under the same
          // id.
          if (!s.text_open) {
            s.text_open = true;
            send_part(s, "text-start", s.text_id);
          }
          s.sink.send(json{{"type", "text-delta"}, {"id", s.text_id}, {"delta", d.text}});
        } else if constexpr (std::is_same_v<D, ReasoningDelta>) {
          if (!s.reasoning_open) {
            s.reasoning_open = true;
            send_part(s, "reasoning-start", s.reasoning_id);
          }
          s.sink.send(json{{"type", "reasoning-delta"}, {"id", s.reasoning_id}, {"delta", d.text}});
        } else {
          close_reasoning(s);
          if (s.text_open) {
            send_part(s, "text-end", s.text_id);
            s.text_open = false;
          }
          s.sink.send(json{{"type", "tool-input-start"}, {"toolCallId", d.id}, {"toolName", d.name}});
        }
      },
      delta);
}

// The state is const, so a second call would send the same ends again; call it once per step.
void close_stream_parts(const StreamPartState& s) {
  if (!s.is_root) return;
  if (s.reasoning_open) send_part(s, "reasoning-end", s.reasoning_id);
  if (s.text_open) send_part(s, "text-end", s.text_id);
}

}  // namespace torvanel::harness
