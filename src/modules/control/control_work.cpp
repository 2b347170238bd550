#include "modules/control/control_work.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/subscriber_hub.hpp"
#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/verify/entry_points.hpp"
#include "modules/harness/verify/run.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::control {

namespace {

using harness::JobKind;
using harness::JobStatus;

harness::ChatMessage user_message(std::string content) {
  harness::ChatMessage m;
  m.role = "user";
  m.content = std::move(content);
  return m;
}

// What a finished job records.
struct JobEnd {
  std::string log;
  JobStatus status = JobStatus::Failed;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
};

JobEnd run_turn_job(const ControlWork& work, JobTaskInputs& in, const CancelToken& stop) {
  const harness::JobSpec& spec = in.record.spec;
  const std::string prompt = spec.prompt.value_or("");
  harness::HarnessStartTurnRequest request;
  request.session_id = in.record.session_id;
  request.model_id =
      spec.model_id && !trim_whitespace(*spec.model_id).empty() ? *spec.model_id : std::string(kDefaultJobModel);
  request.messages = {user_message(prompt)};
  request.workspace_root = spec.workspace_root;
  request.permission_mode = harness::PermissionMode::ApproveSafe;
  request.from_control_plane = true;
  harness::SessionEventSink sink(in.record.session_id, in.hub);
  Status ran = fail("no turn runner");
  if (auto runner = work.turn_runner()) ran = runner(std::move(request), in.app, in.harness, sink.turn_sink(), &stop);
  if (ran)
    return {fmt::format("turn completed\nsession: {}\nprompt: {}", in.record.session_id, prompt), JobStatus::Succeeded,
            std::nullopt, std::nullopt};
  return {fmt::format("turn failed: {}\nprompt: {}", ran.error(), prompt), JobStatus::Failed, std::nullopt,
          ran.error()};
}

JobEnd run_verification_task(const ControlWork& work, JobTaskInputs& in, const CancelToken& stop) {
  Result<harness::VerificationReport> report = fail("no verification runner");
  try {
    if (auto runner = work.verification_runner()) report = runner(in.record, in.app, &stop);
  } catch (const std::exception& e) {
    report = fail(fmt::format("verification task failed: {}", e.what()));
  }
  if (!report) {
    return {fmt::format("verification could not run: {}", report.error()), JobStatus::Failed, std::nullopt,
            report.error()};
  }
  const bool passed = report->overall == "passed";
  return {harness::format_verification_report(*report), passed ? JobStatus::Succeeded : JobStatus::Failed,
          passed ? 0 : 1, std::nullopt};
}

// Queued -> running under the store's lock; false (nothing changed) for any other state.
bool claim_job(harness::JobStore& jobs, std::string_view id) {
  {
    std::lock_guard lock(jobs.mutex);
    auto it = std::find_if(jobs.jobs.begin(), jobs.jobs.end(), [&](const auto& e) { return e.record.id == id; });
    if (it == jobs.jobs.end() || it->record.status != JobStatus::Queued) return false;
    it->record.status = JobStatus::Running;
  }
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(harness::persist_jobs(jobs));
  return true;
}

}  // namespace

Result<RemotePrompt> read_remote_prompt(const json& body, std::string_view body_text) {
  auto wrap = [](const std::string& message) { return fmt::format("Invalid prompt payload: {}", message); };
  if (!body_text.empty()) {
    if (auto strict = parse_json_strict(body_text); !strict) return fail(wrap(strict.error()));
  }
  auto prompt = jsonrecord::read<RemotePrompt>(body);
  if (!prompt) return fail(wrap(prompt.error()));
  return prompt;
}

harness::HarnessStartTurnRequest remote_turn_request(std::string session_id, RemotePrompt prompt) {
  harness::HarnessStartTurnRequest request;
  request.session_id = std::move(session_id);
  request.model_id = std::move(prompt.model_id);
  request.messages = std::move(prompt.messages);
  request.provider = std::move(prompt.provider);
  request.workspace_root = std::move(prompt.workspace_root);
  request.system_prompt = std::move(prompt.system_prompt);
  request.max_tokens = prompt.max_tokens;
  request.temperature = prompt.temperature;
  request.thinking_level = std::move(prompt.thinking_level);
  request.permission_mode = harness::PermissionMode::ApproveSafe;
  request.from_control_plane = true;
  return request;
}

Result<std::optional<std::string>> authorized_workspace_root(const workspace::WorkspaceRegistry* registry,
                                                             const std::optional<std::string>& root) {
  if (!root || trim_whitespace(*root).empty()) return std::optional<std::string>{};
  const std::string refusal = std::string(kRootOutsideWorkspace) + *root;
  if (!registry) return fail(refusal);
  auto canonical = workspace::canonicalize_path(std::filesystem::path(std::string(trim_whitespace(*root))));
  if (!canonical || !workspace::registry_contains_path(*registry, *canonical)) return fail(refusal);
  return std::optional<std::string>(canonical->string());
}

// ---- the work's runners and count --------------------------------------------------------------

ControlWork::ControlWork()
    : run_turn_([](harness::HarnessStartTurnRequest request, host::AppContext* app, harness::HarnessState state,
                   harness::TurnSink sink, const CancelToken* stop) {
        return harness::harness_run_stoppable_turn(std::move(request), app, std::move(state), std::move(sink), stop);
      }),
      run_verification_([](const harness::JobRecord& job, host::AppContext* app, const CancelToken* stop) {
        return harness::run_verification_job(job, app, stop);
      }) {}

void ControlWork::set_turn_runner(ControlTurnRunner runner) {
  std::lock_guard lock(mutex_);
  run_turn_ = std::move(runner);
}

void ControlWork::set_verification_runner(ControlVerificationRunner runner) {
  std::lock_guard lock(mutex_);
  run_verification_ = std::move(runner);
}

ControlTurnRunner ControlWork::turn_runner() const {
  std::lock_guard lock(mutex_);
  return run_turn_;
}

ControlVerificationRunner ControlWork::verification_runner() const {
  std::lock_guard lock(mutex_);
  return run_verification_;
}

void ControlWork::spawn(host::AppContext* app, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  Runtime& runtime = app && app->runtime ? *app->runtime : Runtime::shared();
  runtime.spawn_blocking([self = shared_from_this(), task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log::get(kJobsLogTarget)->warn("[control] a control task failed: {}", e.what());
    }
    std::lock_guard lock(self->mutex_);
    if (--self->active_ == 0) self->idle_.notify_all();
  });
}

bool ControlWork::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return active_ == 0; });
}

std::size_t ControlWork::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// ---- remote prompts ----------------------------------------------------------------------------

Status start_remote_prompt(ControlWork& work, host::AppContext* app, const harness::HarnessState& harness,
                           std::shared_ptr<SubscriberHub> hub, std::string session_id, const json& body,
                           std::string_view body_text) {
  RemotePrompt prompt = TRY(read_remote_prompt(body, body_text));
  const workspace::WorkspaceRegistry* registry = nullptr;
  std::shared_ptr<workspace::WorkspaceRegistry> held;
  if (app) held = app->states.find<workspace::WorkspaceRegistry>();
  registry = held.get();
  auto root = authorized_workspace_root(registry, prompt.workspace_root);
  if (!root) return fail(fmt::format("Invalid prompt payload: {}", root.error()));
  prompt.workspace_root = std::move(*root);
  harness::HarnessStartTurnRequest request = remote_turn_request(session_id, std::move(prompt));
  harness::SessionEventSink sink(session_id, std::move(hub));
  work.spawn(app, [&work, app, state = harness, sink, request = std::move(request)]() mutable {
    // The remote turn: a failure goes to standard error only; the client sees it on the stream.
    Status ran = fail("no turn runner");
    if (auto runner = work.turn_runner())
      ran = runner(std::move(request), app, std::move(state), sink.turn_sink(), nullptr);
    if (!ran) {
      fmt::print(stderr, "[control] remote turn failed: {}\n", ran.error());
      std::fflush(stderr);
    }
  });
  return ok();
}

// ---- jobs --------------------------------------------------------------------------------------

void spawn_job_task(ControlWork& work, JobTaskInputs inputs) {
  host::AppContext* app = inputs.app;
  work.spawn(app, [&work, inputs = std::move(inputs)]() mutable { run_job_task(work, std::move(inputs)); });
}

void run_job_task(const ControlWork& work, JobTaskInputs in) {
  const std::string id = in.record.id;
  if (in.record.kind == JobKind::Shell) {
    log::get(kJobsLogTarget)->warn("[jobs] refusing to run shell job {}: the shell registry owns it", id);
    return;
  }
  if (!in.jobs || !claim_job(*in.jobs, id)) return;
  const CancelToken stop = harness::job_cancel_token(*in.jobs, id).value_or(CancelToken{});
  JobEnd end = in.record.kind == JobKind::Turn ? run_turn_job(work, in, stop) : run_verification_task(work, in, stop);
  auto log_path = harness::write_job_log(*in.jobs, id, end.log);
  harness::finish_job(*in.jobs, id, end.status, end.exit_code, std::move(end.error));
  if (log_path) harness::set_job_log_path(*in.jobs, id, std::move(*log_path));
}

}  // namespace torvanel::control
