/*
 * Runs the agent loop for root and child agents alike. Each step gathers steering and inbox
 * messages, builds the tool list, compacts the conversation if needed and makes one model call.
 * Tool calls lead to a tool phase and another step; a plain reply ends the turn unless the
 * auto-continue rule or late steering asks for more. The conversation lives in in.messages, which
 * every step extends and which is handed back in the outcome. Root turns report events to the
 * journal and the sink, while a child's result or error goes back to its caller.
 */
#include "modules/harness/loop_driver/turn_loop.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/context/workspace_snapshot.hpp"
#include "modules/harness/llm/prices.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/llm/read_only_tools.hpp"
#include "modules/harness/loop_driver/compaction.hpp"
#include "modules/harness/loop_driver/orchestration_tools.hpp"
#include "modules/harness/memory/remembered_context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/gate.hpp"

namespace torvanel::harness {

namespace {

// These phrase tables are searched in text that has been lower-cased, so an entry with a capital
// letter would never match.
constexpr std::array<std::string_view, 7> kBlockerPhrases = {"blocked",
                                                             "cannot proceed",
                                                             "can't proceed",
                                                             "need your input",
                                                             "need your approval",
                                                             "need your decision",
                                                             "requires your approval"};
constexpr std::array<std::string_view, 4> kDonePhrases = {"nothing left", "nothing remaining", "no remaining",
                                                          "koi baaki"};
constexpr std::array<std::string_view, 9> kPermissionPhrases = {
    "shall i", "should i", "want me to",   "would you like me to", "do you want me to", "let me know if you want",
    "bataao",  "bata do",  "continue karu"};
constexpr std::array<std::string_view, 10> kPendingPhrases = {"next i'll",          "next i will",
                                                              "i'll now run",       "i'll run the tests",
                                                              "still need to run",  "still need to verify",
                                                              "still need to test", "not yet tested",
                                                              "not yet verified",   "left to do"};

// Errors that a second route may mend (compared in lower case).
constexpr std::array<std::string_view, 8> kFallbackNeedles = {"401",
                                                              "403",
                                                              "unauthorized",
                                                              "invalid_api_key",
                                                              "authentication failed",
                                                              "no api key configured",
                                                              "base url is not configured",
                                                              "not configured"};

// Tools a read-only profile keeps although they are not read-only.
constexpr std::array<std::string_view, 3> kReadOnlyProfileKeeps = {"wait_agent", "send_message", "list_agents"};
// Names that step_tool_list removes once an agent has reached the depth limit.
constexpr std::array<std::string_view, 3> kSubagentSpawners = {"subagent", "delegate_task", "subagent_fork"};

// Finds a phrase anywhere in the text, also inside a longer word; is_one_of below compares whole
// names.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The comparison is made by subtraction because a + b could wrap first. With a two below the
// maximum and b = 5, the room left is 2, so the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

ChatMessage user_message(std::string content) {
  return ChatMessage{"user", std::move(content), std::nullopt, std::nullopt, std::nullopt, {}};
}

// An inbox item as the model reads it.

ToolExecutionResult unknown_tool(const ToolCallSpec& call) {
  // fmt::runtime turns off the compile-time check of the format text, so a placeholder in
  // kUnknownToolText that does not fit one argument would show only as an exception here.
  return tool_failure(fmt::format(fmt::runtime(kUnknownToolText), call.name));
}

// The step's catalogue: the ordinary tools only with a gate, the orchestration entries only
// with the orchestration dispatch, which routes their names.
CatalogueSources catalogue_for(const TurnServices& services) {
  // With both services the whole catalogue is offered; with the gate alone, everything but
  // orchestration; with orchestration alone, only those entries; with neither, nothing. A tool is
  // thus offered only when something can run it.
  CatalogueSources sources;
  if (services.gate) sources = services.catalogue;
  if (!services.orchestration) {
    sources.orchestration = {};
  } else if (!services.gate) {
    sources.orchestration = services.catalogue.orchestration;
  }
  const bool has_gate = static_cast<bool>(services.gate);
  const bool has_orchestration = static_cast<bool>(services.orchestration);
  // Captures copies instead of a reference to services, so the filter stays valid on its own.
  // Orchestration names are settled first and never reach the catalogue's own filter; when that
  // filter is empty, it counts as accepting every name.
  sources.routed = [has_gate, has_orchestration, routed = services.catalogue.routed](std::string_view name) {
    if (is_orchestration_tool(name)) return has_orchestration;
    return has_gate && (!routed || routed(name));
  };
  return sources;
}

// The effective workspace root: the request's, else the session's override; none unless it
// holds more than white space.
std::optional<std::string> effective_root(const TurnLoopInput& in) {
  // The session's override is consulted only when the request has no root at all. A request root
  // of blanks does not fall back to it but ends as no root.
  std::optional<std::string> root = in.workspace_root;
  if (!root) {
    std::lock_guard lock(in.state.session_flags->flags_mutex);
    auto it = in.state.session_flags->flags.find(in.session_id);
    if (it != in.state.session_flags->flags.end()) root = it->second.workspace_override;
  }
  if (root && is_blank(*root)) root.reset();
  return root;
}

}  // namespace

std::string inbox_message_text(InboxMessage item) {
  switch (item.kind) {
    case InboxMessageKind::AgentMessage: return fmt::format("Agent {} sent a message:\n{}", item.from_label, item.text);
    case InboxMessageKind::UserSteering: return fmt::format("[User steering] {}", item.text);
    // A completion notice goes to the model as it stands, without a label, through the return
    // below the switch.
    case InboxMessageKind::CompletionNotice: break;
  }
  return std::move(item.text);
}

// Binds the loop to the real tools and context builders. Since the loop reaches them only through
// these callables, a caller can pass other services and leave the loop unchanged.
TurnServices product_turn_services() {
  TurnServices services;
  // Every ordinary tool call of a turn passes the whole gate.
  services.gate = [](const ToolCallSpec& call, ToolCallContext& ctx) {
    return execute_tool_call(call.id, call.name, call.arguments, ctx);
  };
  services.catalogue = builtin_catalogue_sources();
  services.orchestration = [](const ToolCallSpec& call, const TurnLoopInput& caller,
                              std::span<const ChatMessage> snapshot) {
    return dispatch_orchestration_tool(call, caller, snapshot);
  };
  services.context.project_instructions = [](ContextCache& cache, std::string_view root) {
    std::vector<ProjectInstructionFile> files;
    for (auto& file : load_project_instructions(cache, root))
      files.push_back({std::move(file.path), std::move(file.content)});
    return files;
  };
  services.context.workspace_snapshot = build_workspace_snapshot_text;
  services.context.prompt_matches = build_prompt_matches_section;
  services.context.remembered_context = [](MemoryStore& memory, std::string_view query,
                                           const std::optional<std::string>& root, std::optional<std::size_t> budget,
                                           std::optional<std::size_t> items) {
    return build_remembered_context(memory, query, root, budget, items);
  };
  return services;
}

std::uint64_t step_ceiling(const RoleProfile& profile) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Five times the base: 30 gives 150. A base above a fifth of the maximum would overflow, so it
  // gets the maximum instead.
  return profile.step_base > kMax / 5 ? kMax : profile.step_base * 5;
}

bool should_auto_continue(std::string_view reply_text) {
  std::string_view text = trim_whitespace(reply_text);
  if (text.empty()) return true;
  std::string_view last = text;
  // The text was trimmed above, so something other than white space follows the last blank line.
  if (auto cut = text.rfind("\n\n"); cut != std::string_view::npos) last = text.substr(cut + 2);
  last = trim_whitespace(last);
  if (last.size() > kAutoContinueTailBytes) {
    std::size_t from = last.size() - kAutoContinueTailBytes;
    // The cut moves forward to the next character boundary.
    while (from < last.size() && (static_cast<unsigned char>(last[from]) & 0xC0) == 0x80) ++from;
    last = last.substr(from);
  }
  const std::string tail = ascii_lower(last);
  if (contains_any(tail, kBlockerPhrases)) return false;
  if (contains_any(tail, kDonePhrases)) return false;
  return contains_any(tail, kPermissionPhrases) || contains_any(tail, kPendingPhrases);
}

std::vector<ToolDefinition> step_tool_list(std::vector<ToolDefinition> catalogue, const RoleProfile& profile,
                                           std::uint64_t subagent_depth, std::uint64_t max_subagent_depth,
                                           bool team_enabled) {
  // One matching rule is enough to drop a tool, so a spawner at the depth limit goes whatever the
  // profile says.
  std::erase_if(catalogue, [&](const ToolDefinition& tool) {
    if (subagent_depth >= max_subagent_depth && is_one_of(tool.name, kSubagentSpawners)) return true;
    // A root keeps its team tools even with teams off; only agents below it lose them.
    if (subagent_depth > 0 && !team_enabled && tool.name.starts_with("team_task_")) return true;
    if (profile.read_only && !is_read_only_tool(tool.name) && !is_one_of(tool.name, kReadOnlyProfileKeeps)) return true;
    return false;
  });
  return catalogue;
}

// Takes the input by value and changes it as it goes: messages, route and model id all move on
// during the turn. An error return carries no outcome, so the messages gathered until then are
// lost with it.
Result<TurnOutcome> run_turn_loop(TurnLoopInput in, const TurnServices& services) {
  const RoleProfile profile = role_profile(in.role);
  const std::uint64_t ceiling = step_ceiling(profile);
  // Worked out once, so a workspace override changed while the turn runs applies from the next
  // turn on.
  const std::optional<std::string> root = effective_root(in);
  const bool is_root = !in.child_agent_id;
  JournalStore& journal = *in.state.journal;

  // Assembled once from the messages as they are at the start; every step and every compaction
  // uses this same text.
  const std::string system_prompt = assemble_system_prompt(
      SystemPromptInput{profile, root, in.sandbox_mode, in.allowed_roots, in.agent_name, in.delegated_by,
                        in.system_prompt, is_team_enabled(in.state, in.session_id), in.messages},
      in.state, services.context);

  // One context for every tool call of the turn. Its copy of the state holds a fresh image
  // map, so the images a call attaches are this turn's alone.
  ToolCallContext tool_ctx;
  tool_ctx.app = in.app;
  tool_ctx.session_id = in.session_id;
  tool_ctx.turn_id = in.mutation_turn_id;
  tool_ctx.workspace_root = root;
  tool_ctx.allowed_roots = in.allowed_roots;
  tool_ctx.bot_id = in.bot_id;
  // The tools get the sandbox mode as the role's profile and the root shape it, not the plain mode
  // of the request.
  tool_ctx.sandbox_mode = effective_file_policy(profile, in.sandbox_mode, root);
  tool_ctx.permission_mode = in.permission_mode;
  tool_ctx.approvals_enforced = in.can_ask_approval;
  tool_ctx.from_control_plane = in.from_control_plane;
  // Holds its own copy of the sink, which shares the one delivery, so tool parts are serialised
  // with those of the loop.
  tool_ctx.event_sink = [sink = in.sink](const json& part) { sink.send(part); };
  tool_ctx.sink_answers_ui_tools = in.sink.answers_ui_tools();
  tool_ctx.harness = in.state;
  tool_ctx.harness.tool_images = std::make_shared<ToolImageStore>();
  tool_ctx.cancel = in.cancel;

  // Never empty: without a gate every call is answered as an unknown tool, so the tool phase can
  // call it without a check.
  const ToolGate gate = services.gate
                            ? services.gate
                            : ToolGate([](const ToolCallSpec& call, ToolCallContext&) { return unknown_tool(call); });
  // The dispatch sees the turn as it stands at the call (its route after a fallback).
  const OrchestrationDispatch orchestration =
      services.orchestration
          ? OrchestrationDispatch([&in, &services](const ToolCallSpec& call, std::span<const ChatMessage> snapshot) {
              // The input and the services are captured by reference, so this callable must not be
              // used after the function returns.
              return services.orchestration(call, in, snapshot);
            })
          : OrchestrationDispatch([](const ToolCallSpec& call, std::span<const ChatMessage>) {
              return tool_outcome_from(unknown_tool(call));
            });
  const CatalogueSources catalogue = catalogue_for(services);

  if (is_root)
    emit_turn_event(journal, in.session_id, in.sink,
                    json{{"type", "start"}, {"model", in.route.model}, {"provider", in.route.provider}});

  TurnOutcome out;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0;
  std::uint64_t last_input_tokens = 0;
  std::uint32_t auto_continues = 0;
  std::string last_text;
  bool ran_out_of_steps = true;

  // Moves the messages out of the input, so its result has to be returned at once. The text is
  // that of the last completed reply that was not blank; what an interrupted call had streamed is
  // not in it.
  auto cancelled = [&]() -> Result<TurnOutcome> {
    if (is_root) emit_turn_event(journal, in.session_id, in.sink, json{{"type", "session.cancelled"}});
    out.text = last_text;
    out.messages = std::move(in.messages);
    out.cancelled = true;
    return out;
  };

  // Steering joins the conversation as the user's words; the page hears which texts the
  // model now has, so that it stops showing them as pending.
  auto take_steering = [&](std::vector<std::string> texts) {
    if (texts.empty()) return false;
    if (is_root) in.sink.send(json{{"type", "steer-applied"}, {"texts", texts}});
    for (std::string& text : texts) in.messages.push_back(user_message(std::move(text)));
    return true;
  };

  // One pass is one model call. Each continue below uses up a step, including the one after a
  // fallback, so the ceiling bounds all of them together.
  for (std::uint64_t k = 0; k < ceiling; ++k) {
    if (in.cancel.is_cancelled()) return cancelled();
    // Counts from 1 and is held at the 32-bit maximum, because the ceiling is a 64-bit number and
    // may lie far above it.
    out.iterations =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(k + 1, std::numeric_limits<std::uint32_t>::max()));

    // Steering and inbox items join before compaction and the request, so this step's model call
    // already sees them.
    take_steering(take_steer_texts(*in.steer_queue));
    for (InboxMessage& item : drain_agent_inbox(*in.state.subagents, in.agent_id))
      in.messages.push_back(user_message(inbox_message_text(std::move(item))));

    // Built anew at each step, so a child whose session has its team switched on gains the team
    // tools from the next step. Depth 0 passes true without looking.
    std::vector<ToolDefinition> tools =
        step_tool_list(builtin_tool_definitions(root.has_value(), in.app, catalogue), profile, in.subagent_depth,
                       in.max_subagent_depth, in.subagent_depth == 0 || is_team_enabled(in.state, in.session_id));

    const bool manual = take_compaction_request(*in.compaction_request);
    // Works on in.messages in place. The token count is that of the latest reply that reported
    // one, so it is 0 in the first step.
    maybe_compact(CompactionContext{manual, last_input_tokens, in.route, in.compaction_mode, system_prompt, tools,
                                    in.cancel, in.session_id, in.sink, journal, services.limits},
                  in.messages);

    StreamPartState parts = StreamPartState::for_step(is_root, k, in.sink);
    bool streamed = false;
    ChatRequest request{in.max_tokens, in.temperature, in.route, system_prompt, in.messages, tools, in.thinking_level};
    Result<ModelReply> reply = stream_model_reply(
        request, in.cancel,
        [&](const StreamDelta& delta) {
          // Only text and reasoning count as streamed; the start of a tool call does not rule out
          // a fallback.
          if (!std::holds_alternative<ToolInputStart>(delta)) streamed = true;
          emit_stream_delta_parts(parts, delta);
        },
        services.limits);
    // Done before the reply is inspected, so a call that failed halfway leaves no part open on the
    // page.
    if (is_root) close_stream_parts(parts);

    if (!reply) {
      // Cancelling can itself make the call fail; checking it first reports a cancelled turn
      // instead of a provider error.
      if (in.cancel.is_cancelled()) return cancelled();
      const std::string lower = ascii_lower(reply.error());
      // Marked under the id a turn start looks up ("ollama:m1"), not the wire name ("m1").
      const std::string model_id = in.model_id.value_or(in.route.model);
      // The mark is set whether or not a fallback follows. choose_turn_route reads the same marks,
      // so the next turn passes this model over.
      if (lower.find("rate limit") != std::string::npos) mark_model_rate_limited(*in.state.rate_limits, model_id);
      // Once text or reasoning has gone out, a second route would put another answer behind the
      // first, so the switch needs a silent failure. A message that only says "rate limit" matches
      // no needle and ends the turn.
      if (contains_any(lower, kFallbackNeedles) && !streamed && in.fallback_route) {
        ProviderRoute next = std::move(*in.fallback_route);
        std::string next_id = std::exchange(in.fallback_model_id, std::nullopt).value_or(next.model);
        // The fallback can be used once; a second failure finds no route and ends the turn.
        in.fallback_route.reset();
        // A fallback with the id that has just failed is not tried, and the error is reported
        // below.
        if (next_id != model_id) {
          if (is_root)
            emit_turn_event(journal, in.session_id, in.sink,
                            json{{"type", "lane-fallback"},
                                 {"from", model_id},
                                 {"to", next_id},
                                 {"reason", friendly_provider_error(reply.error())}});
          in.route = std::move(next);
          in.model_id = next_id;
          // A resumed child runs on the lane it fell back to.
          if (in.child_agent_id) set_child_lane_label(*in.state.subagents, *in.child_agent_id, next_id);
          continue;
        }
      }
      if (is_root)
        emit_turn_event(journal, in.session_id, in.sink,
                        json{{"type", "error"}, {"errorText", friendly_provider_error(reply.error())}});
      return fail(std::move(reply).error());
    }

    input_tokens = saturating_add(input_tokens, reply->input_tokens);
    output_tokens = saturating_add(output_tokens, reply->output_tokens);
    cache_read_tokens = saturating_add(cache_read_tokens, reply->cache_read_tokens);
    // A reply that reports zero input tokens keeps the earlier figure, so compaction does not take
    // a long conversation for an empty one.
    if (reply->input_tokens > 0) last_input_tokens = reply->input_tokens;

    const bool blank = is_blank(reply->text);
    // Only a root that has run no tool fails here. After tool work a blank reply is handled
    // further down, where it can trigger an auto-continue.
    if (is_root && reply->tool_calls.empty() && blank && out.tool_calls == 0) {
      emit_turn_event(journal, in.session_id, in.sink, json{{"type", "error"}, {"errorText", kEmptyResponseText}});
      return fail(std::string(kEmptyResponseText));
    }
    // Blank replies do not overwrite the text, so a silent last step still leaves the earlier
    // answer as the turn's result.
    if (!blank) last_text = reply->text;

    if (!reply->tool_calls.empty()) {
      // A copy taken before the assistant message is added: orchestration tools see the
      // conversation without the calls still waiting for results, and it stays unchanged while
      // in.messages grows.
      const std::vector<ChatMessage> snapshot = in.messages;
      // Goes in before the tool phase, since providers expect tool results to follow the assistant
      // message that made the calls.
      in.messages.push_back(ChatMessage{"assistant", reply->text, reply->tool_calls, std::nullopt, std::nullopt, {}});
      run_tool_phase(ToolPhaseInput{reply->tool_calls, tool_ctx, is_root, in.child_agent_id,
                                    in.role.value_or(in.agent_name), out.iterations, out.tool_calls, in.cancel, in.sink,
                                    journal, in.session_id, snapshot, gate, orchestration},
                     in.messages);
      continue;
    }

    // Only a root that has used tools is pushed on, and at most kMaxAutoContinues times, so a
    // model that keeps asking permission cannot use up all steps this way.
    const bool push_on =
        is_root && auto_continues < kMaxAutoContinues && out.tool_calls > 0 && should_auto_continue(reply->text);
    if (push_on) {
      ++auto_continues;
      // The reply is stored before the nudge, so the model sees its own words and then the
      // instruction to go on.
      in.messages.push_back(ChatMessage{"assistant", reply->text, std::nullopt, std::nullopt, std::nullopt, {}});
      in.messages.push_back(user_message(std::string(kAutoContinueNudge)));
      continue;
    }
    if (!blank)
      in.messages.push_back(ChatMessage{"assistant", reply->text, std::nullopt, std::nullopt, std::nullopt, {}});
    // A steer sent while the final answer streamed still reaches the model in this turn: one
    // more step answers it. With no step left the queue stays open and the turn's end closes it.
    if (k + 1 < ceiling && take_steering(take_steer_texts_or_close(*in.steer_queue))) continue;
    // What arrived with the final answer is not for this turn any more.
    (void)drain_agent_inbox(*in.state.subagents, in.agent_id);
    // The one place that clears the flag. If the tenth of ten steps ends in tool calls, the loop
    // runs out and the flag stays true.
    ran_out_of_steps = false;
    break;
  }

  // The ceiling counts as reached only when the steps ran out; a final answer given in the
  // last permitted step is a finished turn.
  const bool at_ceiling = ran_out_of_steps;
  if (is_root && at_ceiling) {
    // The blank line separates the notice from an earlier answer; with no answer the notice stands
    // alone.
    if (!is_blank(last_text)) last_text += "\n\n";
    last_text += kCeilingNotice;
    // These parts go to the sink only; the journal gets the notice through the text of the finish
    // event.
    in.sink.send(json{{"type", "text-start"}, {"id", kCeilingPartId}});
    in.sink.send(json{{"type", "text-delta"}, {"id", kCeilingPartId}, {"delta", kCeilingNotice}});
    in.sink.send(json{{"type", "text-end"}, {"id", kCeilingPartId}});
  }
  if (is_root) {
    // Reached when tools ran but no reply held any text. A turn at the ceiling is excluded, as its
    // notice already fills the text.
    if (!at_ceiling && is_blank(last_text)) {
      emit_turn_event(journal, in.session_id, in.sink, json{{"type", "error"}, {"errorText", kNoAnswerText}});
      return fail(std::string(kNoAnswerText));
    }
    // The totals cover the successful calls of all steps and are priced under the model of the
    // route in force at the end.
    const CostBreakdown cost = compute_cost_breakdown(in.route.model, input_tokens, output_tokens, cache_read_tokens);
    emit_turn_event(
        journal, in.session_id, in.sink,
        json{{"type", "finish"},
             {"finishReason", at_ceiling ? "max_steps" : "stop"},
             {"model", in.route.model},
             {"provider", in.route.provider},
             {"usage",
              {{"inputTokens", input_tokens}, {"outputTokens", output_tokens}, {"cacheReadTokens", cache_read_tokens}}},
             {"cost", json(to_json(cost))},
             {"toolCalls", out.tool_calls},
             {"iterations", out.iterations},
             {"text", last_text}});
  }
  // A child that ran out of steps returns its last text without the ceiling notice, which is added
  // for roots only.
  out.text = std::move(last_text);
  out.messages = std::move(in.messages);
  return out;
}

}  // namespace torvanel::harness
