// The control plane's routes: method and segment count select the route, the fixed segments
// are compared byte for byte, and each route calls the service that owns its state. A known
// path with another method is an unknown path (there is no 405). Routes that take a body read
// it before anything else. Every answer is a JSON object with its keys in byte order.
//
// The work runs on the connection's own thread, so blocking (journal reads, store writes,
// starting a shell) holds nobody else up; turns and jobs go to the blocking pool.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/bots/editing.hpp"
#include "modules/bots/prompt.hpp"
#include "modules/bots/store.hpp"
#include "modules/control/control_routes.hpp"
#include "modules/control/control_server.hpp"
#include "modules/control/control_work.hpp"
#include "modules/control/event_stream.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/job_commands.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::control {

namespace {

using Kind = RouteReply::Kind;
using Segments = std::vector<std::string>;

inline constexpr std::string_view kPersistFailure = "could not persist registry: ";
inline constexpr std::uint64_t kDefaultSearchLimit = 50;

RouteReply answer(unsigned status, json body) { return RouteReply{Kind::Answer, status, std::move(body), {}}; }
RouteReply error_answer(unsigned status, std::string message) {
  return answer(status, json{{"error", std::move(message)}});
}
RouteReply bad_request(std::string message) { return RouteReply{Kind::BadRequest, 0, nullptr, std::move(message)}; }
RouteReply not_found() { return RouteReply{}; }

// A bot change's refusal with the route's status; a registry that could not be saved is the
// server's fault, not the request's.
RouteReply bot_refusal(unsigned status, std::string message) {
  if (std::string_view(message).starts_with(kPersistFailure)) status = 500;
  return error_answer(status, std::move(message));
}

const std::string* string_member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

template <class T>
std::shared_ptr<T> state_of(const ControlServerContext& ctx) {
  return ctx.app ? ctx.app->states.find<T>() : nullptr;
}

std::shared_ptr<harness::HarnessState> harness_of(const ControlServerContext& ctx) {
  if (ctx.harness) return ctx.harness;
  return state_of<harness::HarnessState>(ctx);
}

RouteReply unavailable(std::string_view what) { return error_answer(500, fmt::format("{} is not available", what)); }

// ---- bots ---------------------------------------------------------------------------------------

RouteReply bots_route(ControlServerContext& ctx, const ControlRequest& request, const Segments& s, const json& body) {
  auto store = state_of<bots::BotStore>(ctx);
  if (!store) return unavailable("the bot store");
  const std::string& m = request.method;
  if (s.size() == 1) {
    if (m == "GET") return answer(200, bots::bots_data_to_json(bots::load_bots(*store)));
    auto patch = bots::bot_patch_from_json_value(body);
    if (!patch) return bad_request(fmt::format("Invalid bot: {}", patch.error()));
    auto created = bots::create_bot(*store, *patch);
    if (!created) return bot_refusal(400, std::move(created).error());
    return answer(201, json{{"bot", bots::bot_record_to_json_value(*created)}});
  }
  const std::string& id = s[1];
  if (s.size() == 2) {
    if (m == "PUT") {
      const std::string* text = string_member(body, "text");
      auto set = bots::set_shared_memory(*store, text ? *text : std::string());
      if (!set) return bot_refusal(400, std::move(set).error());
      return answer(200, json{{"ok", true}});
    }
    if (m == "GET") {
      auto bot = bots::find_bot(*store, id);
      if (!bot) return error_answer(404, "Unknown bot");
      return answer(200, json{{"bot", bots::bot_record_to_json_value(*bot)}});
    }
    if (m == "PATCH") {
      auto patch = bots::bot_patch_from_json_value(body);
      if (!patch) return bad_request(fmt::format("Invalid bot: {}", patch.error()));
      auto changed = bots::apply_bot_patch(*store, id, *patch);
      if (!changed) return bot_refusal(400, std::move(changed).error());
      return answer(200, json{{"bot", bots::bot_record_to_json_value(*changed)}});
    }
    auto removed = bots::delete_bot(*store, id);  // DELETE
    if (!removed) return bot_refusal(409, std::move(removed).error());
    return answer(200, json{{"removed", *removed}});
  }
  const std::string& action = s[2];
  if (action == "duplicate") {
    auto copy = bots::duplicate_bot(*store, id);
    if (!copy) return bot_refusal(400, std::move(copy).error());
    return answer(201, json{{"bot", bots::bot_record_to_json_value(*copy)}});
  }
  if (action == "reset") {
    auto reset = bots::reset_builtin_bot(*store, id);
    if (!reset) return bot_refusal(400, std::move(reset).error());
    return answer(200, json{{"bot", bots::bot_record_to_json_value(*reset)}});
  }
  if (action == "prompt") {
    const std::string thread = find_query_param(request.query, "threadId").value_or("main");
    auto prompt = bots::build_bot_system_prompt(*store, id, thread);
    if (!prompt) return error_answer(404, std::move(prompt).error());
    return answer(200, json{{"prompt", std::move(*prompt)}});
  }
  auto settings = bots::load_bot_run_settings(*store, id);  // capabilities
  if (!settings) return error_answer(404, std::move(settings).error());
  return answer(200, bots::write_bot_settings_json(*settings));
}

// ---- schedules ----------------------------------------------------------------------------------

RouteReply schedules_route(ControlServerContext& ctx, const ControlRequest& request, const Segments& s,
                           const json& body) {
  auto harness = harness_of(ctx);
  if (!harness) return unavailable("the harness");
  harness::ScheduleStore& store = *harness->schedules;
  if (request.method == "GET")
    return answer(200, json{{"schedules", harness::schedules_to_json(harness::list_schedules(store))}});
  if (request.method == "DELETE") {
    auto removed = harness::cancel_schedule(store, s[1]);
    if (!removed) return error_answer(500, std::move(removed).error());
    return answer(200, json{{"removed", *removed}});
  }
  auto input = harness::read_schedule_input(body);
  if (!input) return bad_request(std::move(input).error());
  // A schedule's turn runs in its workspaceRoot later: only a folder already authorised.
  auto root = authorized_workspace_root(state_of<workspace::WorkspaceRegistry>(ctx).get(), input->workspace_root);
  if (!root) return bad_request(fmt::format("Invalid schedule: {}", root.error()));
  if (*root) input->workspace_root = **root;
  input->from_control_plane = true;
  auto created = harness::create_schedule(store, *input, static_cast<std::uint64_t>(now_unix_ms()));
  if (!created) return bad_request(std::move(created).error());
  return answer(201, json{{"schedule", harness::schedule_record_to_json(*created)}});
}

// ---- jobs ---------------------------------------------------------------------------------------

RouteReply start_shell_job(ControlServerContext& ctx, harness::HarnessState& harness, std::string session,
                           const harness::JobSpec& spec) {
  const std::string command(trim_whitespace(spec.command.value_or("")));
  if (command.empty()) return bad_request("A shell job needs `spec.command`.");
  if (auto refusal = harness::check_shell_command(command))
    return bad_request(harness::shell_policy_blocked_message(refusal));
  // Without a folder the shell would run wherever this process happens to be, unchecked.
  if (!spec.cwd || trim_whitespace(*spec.cwd).empty()) return bad_request("A shell job needs `spec.cwd`.");
  auto shells = state_of<shell::ShellState>(ctx);
  auto registry = state_of<workspace::WorkspaceRegistry>(ctx);
  if (!shells || !registry) return unavailable("the shell");
  auto handle = shell::background_shell_spawn(*shells, *registry, command, spec.cwd, workspace::WorkspaceEnv::local());
  if (!handle) return bad_request(std::move(handle).error());
  harness::JobRecord record =
      harness::register_shell_job(*harness.jobs, std::move(session), command, spec.cwd, *handle);
  return answer(202, json{{"job", harness::job_record_to_json(*harness.jobs, record, 0)}});
}

RouteReply start_job(ControlServerContext& ctx, const json& body) {
  const std::string* kind_text = string_member(body, "kind");
  if (!kind_text) return bad_request("`kind` is required (shell | turn | verification).");
  auto kind = harness::parse_job_kind(*kind_text);
  if (!kind) return bad_request(fmt::format("Unknown job kind `{}`.", *kind_text));
  const std::string* given_session = string_member(body, "sessionId");
  std::string session =
      given_session && !trim_whitespace(*given_session).empty() ? *given_session : std::string("control");
  harness::JobSpec spec;
  if (body.is_object()) {
    if (auto it = body.find("spec"); it != body.end() && !it->is_null()) {
      auto read = harness::deserialize_job_spec_content(*it);
      if (!read) return bad_request(fmt::format("Invalid job spec: {}", read.error()));
      spec = std::move(*read);
    }
  }
  auto harness = harness_of(ctx);
  if (!harness) return unavailable("the harness");
  if (*kind == harness::JobKind::Shell) return start_shell_job(ctx, *harness, std::move(session), spec);

  auto root = authorized_workspace_root(state_of<workspace::WorkspaceRegistry>(ctx).get(), spec.workspace_root);
  if (!root) return bad_request(fmt::format("Invalid job spec: {}", root.error()));
  if (*root) spec.workspace_root = **root;  // the folder that was checked, links resolved
  harness::JobRecord record = harness::new_job_record(*harness->jobs, session, *kind, std::move(spec));
  if (ctx.work) {
    spawn_job_task(*ctx.work, JobTaskInputs{record, harness->jobs, ctx.hub, *harness, ctx.app});
  }
  return answer(202, json{{"job", harness::job_record_to_json(*harness->jobs, record, 0)}});
}

RouteReply jobs_route(ControlServerContext& ctx, const ControlRequest& request, const Segments& s, const json& body) {
  if (request.method == "POST" && s.size() == 1) return start_job(ctx, body);
  auto harness = harness_of(ctx);
  if (!harness) return unavailable("the harness");
  auto shells = state_of<shell::ShellState>(ctx);
  if (s.size() == 1) {
    if (shells) harness::refresh_shell_job_statuses(*harness->jobs, *shells);
    return answer(200, json{{"jobs", harness::jobs_to_json_list(harness::list_jobs(*harness->jobs), *harness->jobs)}});
  }
  const bool cancelled =
      shells ? harness::cancel_job(*harness->jobs, *shells, s[1]) : harness::mark_job_cancelled(*harness->jobs, s[1]);
  return answer(200, json{{"cancelled", cancelled}});
}

// ---- sessions -----------------------------------------------------------------------------------

RouteReply sessions_route(ControlServerContext& ctx, const ControlRequest& request, const Segments& s,
                          const json& body) {
  auto harness = harness_of(ctx);
  if (!harness) return unavailable("the harness");
  harness::init_journal_dir(*harness->journal);
  if (s.size() == 1)
    return answer(200, json{{"sessions", harness::thread_index_json(harness::list_journal_files(*harness->journal))}});
  if (s.size() == 2) {  // search
    const std::string q = find_query_param(request.query, "q").value_or("");
    auto limit = harness::parse_query_u64(find_query_param(request.query, "limit")).value_or(kDefaultSearchLimit);
    auto hits = harness::search_journals(*harness->journal, q, static_cast<std::size_t>(limit));
    return answer(200, json{{"hits", harness::journal_hits_json(hits)}, {"query", q}});
  }
  const std::string& id = s[1];
  const std::string& action = s[2];
  if (action == "export") {
    auto records = harness::read_session_journal(*harness->journal, id, 0);
    return answer(200, json{{"records", harness::journal_records_json(records)}, {"sessionId", id}});
  }
  if (action == "events") {
    RouteReply events{Kind::Events, 0, nullptr, {}};
    events.after = harness::parse_query_u64(find_query_param(request.query, "after")).value_or(0);
    return events;
  }
  if (action == "prompt") {
    if (!ctx.work) return unavailable("the control plane's runner");
    auto started = start_remote_prompt(*ctx.work, ctx.app, *harness, ctx.hub, id, body, request.body);
    if (!started) return bad_request(std::move(started).error());
    return answer(202, json{{"accepted", true}});
  }
  if (action == "steer") {
    const std::string* prompt = string_member(body, "prompt");
    const std::string trimmed(prompt ? trim_whitespace(*prompt) : std::string_view());
    if (trimmed.empty()) return bad_request(std::string(harness::kSteerPromptRequired));
    auto steered = harness::queue_steer_message(*harness->running_turns, id, trimmed);
    return answer(200, json{{"status", steered.status}});
  }
  if (action == "cancel")
    return answer(200, json{{"cancelled", harness::cancel_session_turn(*harness->running_turns, id)}});
  if (action == "compact")
    return answer(200, json{{"requested", harness::request_session_compaction(*harness->running_turns, id)}});
  // approve
  const std::string* request_id = string_member(body, "requestId");
  if (!request_id) return bad_request("requestId is required.");
  const std::string* word = string_member(body, "resolution");
  const std::string decision(parse_approval_decision(word ? *word : std::string_view("deny")));
  // Only a waiter of this session: a client of one session never answers another's approval.
  const bool resolved = harness::deliver_session_ui_waiter_response(*harness->ui_waiters, id, *request_id,
                                                                    json{{"resolution", decision}}, decision != "deny");
  return answer(200, json{{"resolved", resolved}});
}

bool is_one_of(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// Which route takes the request: 'b' bots, 's' schedules, 'j' jobs, 'e' sessions, 0 none.
// `reads_body`: the route reads a body.
struct Match {
  char area = 0;
  bool reads_body = false;
};

Match match_route(const std::string& m, const Segments& s) {
  const std::size_t n = s.size();
  const std::string& first = s[0];
  if (m == "GET") {
    if (n == 1) {
      if (first == "bots") return {'b'};
      if (first == "schedules") return {'s'};
      if (first == "jobs") return {'j'};
      if (first == "sessions") return {'e'};
    }
    if (n == 2 && first == "bots") return {'b'};
    if (n == 2 && first == "sessions" && s[1] == "search") return {'e'};
    if (n == 3 && first == "bots" && is_one_of(s[2], {"prompt", "capabilities"})) return {'b'};
    if (n == 3 && first == "sessions" && is_one_of(s[2], {"export", "events"})) return {'e'};
    return {};
  }
  if (m == "PUT") {
    if (n == 2 && first == "bots" && s[1] == "shared-memory") return {'b', true};
    return {};
  }
  if (m == "POST") {
    if (n == 1 && first == "bots") return {'b', true};
    if (n == 1 && first == "schedules") return {'s', true};
    if (n == 1 && first == "jobs") return {'j', true};
    if (n == 3 && first == "jobs" && s[2] == "cancel") return {'j'};
    if (n == 3 && first == "bots" && is_one_of(s[2], {"reset", "duplicate"})) return {'b'};
    if (n == 3 && first == "sessions") {
      if (is_one_of(s[2], {"steer", "approve", "prompt"})) return {'e', true};
      if (is_one_of(s[2], {"compact", "cancel"})) return {'e'};
    }
    return {};
  }
  if (m == "PATCH") {
    if (n == 2 && first == "bots") return {'b', true};
    return {};
  }
  if (m == "DELETE") {
    if (n == 2 && first == "bots") return {'b'};
    if (n == 2 && first == "schedules") return {'s'};
  }
  return {};
}

}  // namespace

std::string_view parse_approval_decision(std::string_view word) {
  std::string folded = ascii_lower(trim_whitespace(word));
  for (char& c : folded)
    if (c == '_') c = '-';
  if (is_one_of(folded, {"allow-once", "allowonce", "allow", "approve", "approved", "yes"})) return "allow-once";
  if (is_one_of(folded, {"allow-session", "allowsession"})) return "allow-session";
  if (is_one_of(folded, {"allow-always", "allowalways", "always"})) return "allow-always";
  return "deny";
}

RouteReply route_request(ControlServerContext& ctx, const ControlRequest& request) {
  const Segments& s = request.segments;
  if (s.empty()) return not_found();
  const Match match = match_route(request.method, s);
  if (!match.area) return not_found();
  json body;
  if (match.reads_body) {
    auto parsed = parse_json_body(request.body);
    if (!parsed) return bad_request(std::move(parsed).error());
    body = std::move(*parsed);
  }
  switch (match.area) {
    case 'b': return bots_route(ctx, request, s, body);
    case 's': return schedules_route(ctx, request, s, body);
    case 'j': return jobs_route(ctx, request, s, body);
    default: return sessions_route(ctx, request, s, body);
  }
}

namespace {

// The route's work (stores, files, turns) runs on the blocking pool; the connection's strand
// waits for it without holding a thread. The strand belongs to the server's own io_context,
// which goes when the server is destroyed, so the pool task hands the reply over, lets go of
// every copy of the strand and only then counts itself done (the server's stop waits for that).
asio::awaitable<RouteReply> route_on_pool(std::shared_ptr<ControlServerContext> ctx, const ControlRequest& request) {
  auto initiate = [ctx = std::move(ctx), &request](auto handler) mutable {
    InFlight::Hold held = ctx->route_work.hold();
    asio::post(Runtime::shared().blocking_pool(),
               [ctx, &request, held = std::move(held), handler = std::move(handler)]() mutable {
                 std::exception_ptr failure;
                 RouteReply reply;
                 try {
                   reply = route_request(*ctx, request);
                 } catch (...) {
                   failure = std::current_exception();
                 }
                 {
                   auto resume = std::move(handler);
                   auto strand = asio::get_associated_executor(resume);
                   asio::post(strand, [resume = std::move(resume), failure, reply = std::move(reply)]() mutable {
                     std::move(resume)(failure, std::move(reply));
                   });
                 }
                 held.release();
               });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, RouteReply)>(std::move(initiate),
                                                                                                   asio::use_awaitable);
}

}  // namespace

asio::awaitable<RouteOutcome> route_control_request(ControlConnection& connection, const ControlRequest& request) {
  RouteReply reply = co_await route_on_pool(connection.shared_context(), request);
  switch (reply.kind) {
    case Kind::NotFound: co_return RouteOutcome{RouteOutcome::Kind::NotFound, {}};
    case Kind::BadRequest: co_return RouteOutcome{RouteOutcome::Kind::BadRequest, std::move(reply.message)};
    case Kind::Events: {
      auto served = co_await serve_session_events(connection, request.segments[1], reply.after);
      if (!served) co_return RouteOutcome{RouteOutcome::Kind::BadRequest, served.error()};
      co_return RouteOutcome{RouteOutcome::Kind::Handled, {}};
    }
    case Kind::Answer: break;
  }
  // A failure to write the answer is ignored: the route's work stays done.
  (void)co_await connection.write_json_response(reply.status, reply.body);
  co_return RouteOutcome{RouteOutcome::Kind::Handled, {}};
}

}  // namespace torvanel::control
