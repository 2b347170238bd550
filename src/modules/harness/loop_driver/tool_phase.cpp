/*
 * Runs the tool calls of one model reply and writes their results into the conversation.
 * run_tool_phase announces the calls, sorts their positions into ordinary and orchestration calls,
 * and fills one slot per position, partly from worker threads. run_side_by_side joins its threads
 * before it returns, so the slots can then be read without a lock. A call that throws a standard
 * exception leaves its slot empty, and a failure text takes its place. Messages are appended last,
 * on the calling thread, whatever order the calls finished in.
 */
#include "modules/harness/loop_driver/tool_phase.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>

#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/harness/llm/read_only_tools.hpp"

namespace torvanel::harness {

namespace {

// Names are matched exactly; a call whose name is not listed goes through the tool gate instead.
constexpr std::array<std::string_view, 12> kOrchestrationTools = {
    "subagent",         "subagent_fork",  "delegate_task",   "list_agents",
    "send_message",     "wait_agent",     "interrupt_agent", "list_subagent_models",
    "team_task_create", "team_task_list", "team_task_get",   "team_task_update"};

// The order is the priority: arguments with both "query" and "path" show the path.
constexpr std::array<std::string_view, 10> kDetailKeys = {"path",      "command", "query", "pattern", "url",
                                                          "objective", "prompt",  "agent", "task_id", "subject"};

constexpr std::size_t kDetailChars = 80;

using Slot = std::optional<ToolOutcome>;

// Runs `work(i)` for every index of `indices` on at most `width` threads at once and waits
// for all of them. A call that throws leaves its slot empty.
template <class Work>
void run_side_by_side(std::span<const std::size_t> indices, std::size_t width, std::string_view thread_name,
                      const Work& work) {
  // Gives each position to exactly one worker, so a slow call does not hold up the rest: with five
  // reads and a width of four, the first thread to finish takes the fifth.
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::stop_token) {
    for (std::size_t at = next.fetch_add(1); at < indices.size(); at = next.fetch_add(1)) {
      // An exception that escaped a thread's function would end the process through
      // std::terminate.
      try {
        work(indices[at]);
      } catch (const std::exception&) {
      }
    }
  };
  if (indices.size() == 1 || width <= 1) {
    worker(std::stop_token{});  // nothing to run beside it
    return;
  }
  // Declared after `next` and `worker` so that it is destroyed before them: the threads join while
  // the counter they refer to still exists.
  std::vector<std::jthread> threads;
  const std::size_t count = std::min(width, indices.size());
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.push_back(threads::start(std::string(thread_name), worker));
    } catch (const std::system_error&) {
      break;  // the threads already started take the rest
    }
  }
  // No thread could be started, so the calling thread works through the calls one by one.
  if (threads.empty()) worker(std::stop_token{});
  // The jthreads join as they go out of scope.
}

// A child's tool call as one step of its run, for the parent's page: sent when the call starts
// and again with its outcome, under the same call id.
json child_step_event(const ToolPhaseInput& in, const ToolCallSpec& call, std::string_view status,
                      std::size_t total_calls) {
  const std::string child = in.child_agent_id.value_or("");
  return json{{"type", "subagent"},        {"phase", "progress"},
              {"subagentId", child},       {"childSessionId", child},
              {"role", in.role_label},     {"tool", call.name},
              {"iteration", in.iteration}, {"totalToolCalls", total_calls},
              {"callId", call.id},         {"status", status},
              {"label", call.name},        {"detail", step_detail(call.arguments)}};
}

ToolOutcome failed(std::string_view error) { return ToolOutcome{false, nullptr, std::string(error), std::nullopt}; }

}  // namespace

ToolOutcome tool_outcome_from(ToolExecutionResult result) {
  return ToolOutcome{result.success, std::move(result.result), std::move(result.error), std::move(result.reminder)};
}

bool is_orchestration_tool(std::string_view name) {
  return std::find(kOrchestrationTools.begin(), kOrchestrationTools.end(), name) != kOrchestrationTools.end();
}

json step_detail(const json& arguments) {
  if (!arguments.is_object()) return nullptr;
  for (std::string_view key : kDetailKeys) {
    auto it = arguments.find(key);
    if (it == arguments.end()) continue;
    // The first key present decides even when its value is no text: {"path": 3, "query": "x"}
    // gives null, not "x".
    if (!it->is_string()) return nullptr;
    return std::string(utf8_substr(it->get_ref<const std::string&>(), 0, kDetailChars));
  }
  return nullptr;
}

std::string tool_message_content(const ToolOutcome& outcome) {
  if (!outcome.ok) return "ERROR: " + outcome.error.value_or("Tool failed");
  // Text is passed on as it is; dumping it as JSON would add quotes and escapes.
  if (outcome.output.is_string()) return outcome.output.get<std::string>();
  try {
    return dump_json(outcome.output);
  } catch (const std::exception&) {
    // The call itself succeeded, so an output that cannot be dumped does not turn into an error.
    return "ok";
  }
}

void run_tool_phase(const ToolPhaseInput& in, std::vector<ChatMessage>& conversation) {
  const std::size_t n = in.calls.size();
  std::vector<std::size_t> ordinary, orchestration;

  for (std::size_t i = 0; i < n; ++i) {
    const ToolCallSpec& call = in.calls[i];
    if (in.is_root) {
      in.sink.send(json{{"type", "step"}, {"label", call.name}, {"detail", step_detail(call.arguments)}});
      emit_turn_event(in.journal, in.session_id, in.sink,
                      json{{"type", "tool-input-available"},
                           {"toolCallId", call.id},
                           {"toolName", call.name},
                           {"input", call.arguments}});
    } else {
      // The counter is raised only further down, hence the + 1. With the counter at 5 and two
      // calls, the start events carry 6 and 7, and both outcome events carry 7.
      in.sink.send(child_step_event(in, call, "running", in.tool_calls + 1));
    }
    ++in.tool_calls;
    (is_orchestration_tool(call.name) ? orchestration : ordinary).push_back(i);
  }

  // One slot per call, by its position in the reply.
  std::vector<Slot> slots(n);

  // May run on several threads at once. Each run writes only its own element of `slots`, which is
  // not resized meanwhile, so no lock is needed. The gate can change the context it is given,
  // hence the copy.
  auto run_gate = [&](std::size_t i) {
    ToolCallSpec call = in.calls[i];
    ToolCallContext ctx = in.context;
    slots[i] = tool_outcome_from(in.gate(call, ctx));
  };

  for (std::size_t at = 0; at < ordinary.size();) {
    // Tested once before each batch: calls already started run on, and the remaining ordinary ones
    // get the cancellation text without reaching the gate.
    if (in.cancel.is_cancelled()) {
      for (; at < ordinary.size(); ++at) slots[ordinary[at]] = failed(kCancelledBeforeDispatchText);
      break;
    }
    // Read, read, write, read runs as two reads together, then the write, then the last read, so
    // no read overtakes an earlier write. An orchestration call between two reads does not split
    // them, as it is not in `ordinary`.
    std::size_t end = at + 1;
    if (is_read_only_tool(in.calls[ordinary[at]].name)) {
      while (end < ordinary.size() && is_read_only_tool(in.calls[ordinary[end]].name)) ++end;
      run_side_by_side(std::span(ordinary).subspan(at, end - at), kReadOnlyBatchWidth, "torvanel-tool-read", run_gate);
    } else {
      try {
        run_gate(ordinary[at]);
      } catch (const std::exception&) {
      }
    }
    at = end;
  }
  // After this loop no ordinary slot is empty, so kMissingResultText below can only stand for an
  // orchestration call that threw.
  for (std::size_t i : ordinary)
    if (!slots[i]) slots[i] = failed(kToolOutcomeMissingText);

  if (!orchestration.empty()) {
    // The width equals the number of calls, so none has to wait for another to finish as long as
    // every thread starts.
    run_side_by_side(orchestration, orchestration.size(), "torvanel-tool-agent", [&](std::size_t i) {
      ToolCallSpec call = in.calls[i];
      slots[i] = in.orchestration(call, in.snapshot);
    });
  }

  std::vector<std::string> notes;
  // The conversation is first changed in this loop, after the last use of in.snapshot: push_back
  // may reallocate the vector, which would invalidate a span into it.
  for (std::size_t i = 0; i < n; ++i) {
    const ToolCallSpec& call = in.calls[i];
    ToolOutcome outcome = slots[i] ? std::move(*slots[i]) : failed(kMissingResultText);
    if (!in.is_root) in.sink.send(child_step_event(in, call, outcome.ok ? "completed" : "failed", in.tool_calls));
    if (in.is_root) {
      if (outcome.ok)
        emit_turn_event(in.journal, in.session_id, in.sink,
                        json{{"type", "tool-output-available"}, {"toolCallId", call.id}, {"output", outcome.output}});
      else
        emit_turn_event(in.journal, in.session_id, in.sink,
                        json{{"type", "tool-output-error"},
                             {"toolCallId", call.id},
                             {"errorText", outcome.error.value_or("Tool error")}});
    }
    ChatMessage message{"tool", tool_message_content(outcome), std::nullopt, call.id, call.name, {}};
    if (const auto& images = in.context.harness.tool_images) {
      // The images are moved out and their entry erased under the lock, which is released before
      // the message is appended.
      std::lock_guard lock(images->mutex);
      if (auto it = images->by_call.find(call.id); it != images->by_call.end()) {
        message.images = std::move(it->second);
        images->by_call.erase(it);
      }
    }
    conversation.push_back(std::move(message));
    if (outcome.note) notes.push_back(std::move(*outcome.note));
  }
  // Held back until now so that no user message lands between two tool messages of the same reply.
  for (std::string& note : notes)
    conversation.push_back(ChatMessage{"user", std::move(note), std::nullopt, std::nullopt, std::nullopt, {}});
}

}  // namespace torvanel::harness
