#pragma once
// What a running turn reports: turn events (journaled first, then sent) and stream parts
// (sent only), both on one sink. Objects are run-time JSON values, so their members come out
// byte-sorted ("type" is not necessarily first).
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/llm/stream_reply.hpp"

namespace torvanel::harness {

// The callable every part of a turn (the loop, tool and orchestration tasks) sends its
// objects through. Copies share one delivery, and concurrent sends are delivered one at a
// time, so each object arrives whole; objects of one task arrive in the order sent. A
// delivery that fails (the page went away) is the deliverer's to drop.
//
// `answers_ui_tools`: whoever reads this sink can run the page's tools and answer them. A
// subscriber stream (remote and scheduled runs) cannot, so those runs' interface tools are
// broadcast to the windows instead; a sink that sends nowhere answers nothing either.
class TurnSink {
 public:
  TurnSink() = default;  // sends nowhere
  explicit TurnSink(std::function<void(const json&)> deliver, bool answers_ui_tools = true);
  void send(const json& object) const;
  explicit operator bool() const { return shared_ != nullptr; }
  bool answers_ui_tools() const { return shared_ && shared_->answers_ui_tools; }

 private:
  struct Shared {
    std::mutex mutex;
    std::function<void(const json&)> deliver;
    bool answers_ui_tools = true;
  };
  std::shared_ptr<Shared> shared_;
};

// Appends the event to the session's journal, then sends it: the page never sees an event
// the journal lacks.
void emit_turn_event(JournalStore& journal, std::string_view session_id, const TurnSink& sink, const json& event);

// The text and reasoning parts of one step of a turn.
struct StreamPartState {
  bool is_root = true;  // child runs stream no parts
  bool text_open = false;
  bool reasoning_open = false;
  std::string text_id;       // "txt-<step>"
  std::string reasoning_id;  // "rsn-<step>"
  TurnSink sink;

  // A fresh state for step `step` (the first step is 0).
  static StreamPartState for_step(bool is_root, std::size_t step, TurnSink sink);
};

// Turns one delta of the streaming client into parts: text closes open reasoning and opens
// the step's text part; reasoning opens its part and leaves text open; a tool call's start
// closes both.
void emit_stream_delta_parts(StreamPartState& state, const StreamDelta& delta);

// When a model call returns: "reasoning-end", then "text-end", for what is still open. The
// flags stay set (the loop reads them to learn whether anything was streamed).
void close_stream_parts(const StreamPartState& state);

}  // namespace torvanel::harness
