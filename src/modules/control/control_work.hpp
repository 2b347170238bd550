#pragma once
// The work the control plane starts that outlives its request: a remote prompt (one agent turn
// of a session) and a control-run job (a turn or a project verification), each run on the
// blocking pool of the shared run time after the 202 answer has gone out. Their events reach
// the session's followers through the server's hub and the journal through the turn loop.
//
// A client of the control plane reaches only folders the user has already authorised: a
// prompt's or a job's workspaceRoot must lie inside a root of the workspace registry, and
// nothing here registers one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/loop_driver/turn_request.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/verify/verification.hpp"

namespace torvanel::host {
struct AppContext;
}
namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel {
struct SubscriberHub;
}

namespace torvanel::control {

inline constexpr std::string_view kJobsLogTarget = "torvanel_lib::modules::harness::jobs";
inline constexpr std::string_view kDefaultJobModel = "torvanel-auto";
inline constexpr std::string_view kRootOutsideWorkspace = "workspaceRoot is outside the authorized workspace: ";

// The body of a remote prompt, by name or as up to eight values in this order.
struct RemotePrompt {
  std::string model_id;
  std::vector<harness::ChatMessage> messages;
  std::optional<std::string> provider;
  std::optional<std::string> workspace_root;
  std::optional<std::string> system_prompt;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<std::string> thinking_level;
};

constexpr auto json_fields(jsonrecord::Of<RemotePrompt> r) {
  using R = RemotePrompt;
  return r.table("RemotePrompt", r.field("modelId", &R::model_id), r.field("messages", &R::messages),
                 r.field("provider", &R::provider), r.field("workspaceRoot", &R::workspace_root),
                 r.field("systemPrompt", &R::system_prompt), r.field("maxTokens", &R::max_tokens),
                 r.field("temperature", &R::temperature), r.field("thinkingLevel", &R::thinking_level));
}

// The prompt in a parsed body; `body_text` (the raw body) is read again strictly so that a
// member named twice is refused. Errors read "Invalid prompt payload: <reader's message>".
Result<RemotePrompt> read_remote_prompt(const json& body, std::string_view body_text);

// The turn of a remote prompt: the prompt's members, permission mode approve-safe, no bot.
harness::HarnessStartTurnRequest remote_turn_request(std::string session_id, RemotePrompt prompt);

// A workspaceRoot a client named: none when absent or blank; its canonical form when it lies
// inside an authorised root; else "workspaceRoot is outside the authorized workspace: <as
// given>" (also when it does not exist or there is no registry).
Result<std::optional<std::string>> authorized_workspace_root(const workspace::WorkspaceRegistry* registry,
                                                             const std::optional<std::string>& root);

// How the work runs, injectable for tests. `stop` is raised when the job is cancelled (none for
// a remote prompt, which is cancelled through its session).
using ControlTurnRunner =
    std::function<Status(harness::HarnessStartTurnRequest request, host::AppContext* app, harness::HarnessState state,
                         harness::TurnSink sink, const CancelToken* stop)>;
using ControlVerificationRunner = std::function<Result<harness::VerificationReport>(
    const harness::JobRecord& job, host::AppContext* app, const CancelToken* stop)>;

// The control plane's started work: its runners and a count of what still runs.
class ControlWork : public std::enable_shared_from_this<ControlWork> {
 public:
  ControlWork();

  void set_turn_runner(ControlTurnRunner runner);
  void set_verification_runner(ControlVerificationRunner runner);
  ControlTurnRunner turn_runner() const;
  ControlVerificationRunner verification_runner() const;

  // Runs `task` on the blocking pool (of the app's run time, else the shared one), counted
  // until it ends; the task keeps this object alive (it must be owned by a shared_ptr).
  void spawn(host::AppContext* app, std::function<void()> task);
  // True once nothing started here runs any more (false when `limit` passed first).
  bool wait_idle(std::chrono::milliseconds limit);
  std::size_t active() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  ControlTurnRunner run_turn_;
  ControlVerificationRunner run_verification_;
};

// Reads the prompt, checks its root, and starts its turn with the session's sink on `hub`;
// returns at once. Errors read "Invalid prompt payload: ...".
Status start_remote_prompt(ControlWork& work, host::AppContext* app, const harness::HarnessState& harness,
                           std::shared_ptr<SubscriberHub> hub, std::string session_id, const json& body,
                           std::string_view body_text);

struct JobTaskInputs {
  harness::JobRecord record;
  std::shared_ptr<harness::JobStore> jobs;
  std::shared_ptr<SubscriberHub> hub;  // the job's session sink publishes here; may be none
  harness::HarnessState harness;
  host::AppContext* app = nullptr;
};

// Starts run_job_task on the blocking pool.
void spawn_job_task(ControlWork& work, JobTaskInputs inputs);
// Claims the queued job, runs its turn or verification, writes its log and finishes it. A job
// cancelled meanwhile stays cancelled (its work is stopped by the cancel).
void run_job_task(const ControlWork& work, JobTaskInputs inputs);

}  // namespace torvanel::control
