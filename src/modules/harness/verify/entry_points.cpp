/*
 * Brings a page command, an agent tool call and a job to the same two steps: plan_verification,
 * then run_verification_commands on the plan it gives. Each entry gathers its own inputs first and
 * leaves early when a required one is missing. They differ in what a refused plan becomes: the
 * command and the tool hand on the early report as their answer, while the job turns its reason
 * into an error. Telemetry is recorded by the run itself, so a refused plan leaves no event.
 */
#include "modules/harness/verify/entry_points.hpp"

#include <utility>
#include <variant>

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/harness/verify/discovery.hpp"
#include "modules/harness/verify/run.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

using Planned = std::variant<VerificationPlan, VerificationReport>;

// The same report twice, structured for a program and as text to read. It is a success even when
// the checks failed, since the tool itself did its work.
ToolExecutionResult report_result(const VerificationReport& report) {
  return tool_success(json{{"report", json(to_json(report))}, {"markdown", format_verification_report(report)}});
}

// The tool's `cwd`: a text that is not blank, resolved against the root and through the sandbox's
// read gate, in slash form; none otherwise.
Result<std::optional<std::string>> tool_cwd(const json& args, const ToolCallContext& ctx) {
  if (!args.is_object()) return std::optional<std::string>{};
  const auto it = args.find("cwd");
  if (it == args.end() || !it->is_string()) return std::optional<std::string>{};
  const std::string_view trimmed = trim_whitespace(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>{};
  auto path = TRY(resolve_tool_path_arg(trimmed, ctx.workspace_root));
  // The gate is asked about the resolved path, the one handed to the plan, rather than the text of
  // the argument; its refusal becomes the tool's failure.
  TRY_STATUS(enforce_sandbox_path(path, ctx, SandboxAccess::Read));
  return std::optional<std::string>(path_to_slash_string(path));
}

// The tool's `commands`: a list of whole commands, else none (the checks are discovered).
std::optional<std::vector<VerificationCommand>> tool_commands(const json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find("commands");
  if (it == args.end()) return std::nullopt;
  // A list that does not read as commands is dropped as a whole, so the checks are then discovered
  // instead of the call failing.
  auto commands = jsonread::read<std::vector<VerificationCommand>>(*it);
  if (!commands) return std::nullopt;
  return std::move(*commands);
}

}  // namespace

host::Answer harness_discover_verification(const host::Invocation& inv) {
  const std::string root = TRY(inv.arg<std::string>("workspaceRoot"));
  return to_json(discover_verification_commands(root));
}

host::Answer harness_run_verification(const host::Invocation& inv) {
  const std::string root = TRY(inv.arg<std::string>("workspaceRoot"));
  const auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  const auto commands = TRY(inv.arg<std::optional<std::vector<VerificationCommand>>>("commands"));
  const auto timeout_ms = TRY(inv.arg<std::optional<std::uint64_t>>("timeoutMs"));
  const auto max_checks = TRY(inv.arg<std::optional<std::uint64_t>>("maxChecks"));
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  auto harness = TRY(inv.state<HarnessState>());
  // Loaded before the run, which ends by recording its event in this store.
  load_telemetry_store(*harness->telemetry);
  Planned planned = plan_verification(*registry, root, cwd, commands, max_checks);
  if (auto* early = std::get_if<VerificationReport>(&planned)) return to_json(*early);
  return to_json(run_verification_commands(std::get<VerificationPlan>(planned), *harness, timeout_ms));
}

ToolExecutionResult verify_project_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (ctx.sandbox_mode == SandboxMode::ReadOnly) return tool_failure(std::string(kVerifyReadOnlyRefusal));
  if (!ctx.workspace_root) return tool_failure(tool_requires_thing("verify_project", "an active workspace"));
  auto cwd = tool_cwd(call.arguments, ctx);
  if (!cwd) return tool_failure(std::move(cwd).error());
  auto reach = app_states<workspace::WorkspaceRegistry>(ctx);
  if (!reach) return tool_failure(tool_requires_thing("verify_project", "app handle"));
  const auto commands = tool_commands(call.arguments);
  // The tool has no argument for the number of checks, so at most 4 run. A cwd of none means the
  // workspace root.
  Planned planned = plan_verification(*std::get<0>(*reach), *ctx.workspace_root, *cwd, commands, std::nullopt);
  if (auto* early = std::get_if<VerificationReport>(&planned)) return report_result(*early);
  // The run goes on to its end even if the turn is cancelled meanwhile: a check is never cut
  // off half-way by the caller, only by its own time limit.
  return report_result(run_verification_commands(std::get<VerificationPlan>(planned), ctx.harness, std::nullopt));
}

Result<VerificationReport> run_verification_job(const JobRecord& job, host::AppContext* app,
                                                const CancelToken* cancel) {
  if (!app) return fail("verification needs the app to authorize the workspace");
  const auto& root = job.spec.workspace_root;
  if (!root || trim_whitespace(*root).empty()) return fail("verification job has no workspace root");
  auto registry = app->states.find<workspace::WorkspaceRegistry>();
  auto harness = app->states.find<HarnessState>();
  if (!registry || !harness) return fail("verification needs the app to authorize the workspace");
  load_telemetry_store(*harness->telemetry);
  // No commands are passed for a job, so its checks come from the manifests, in the job's cwd or,
  // failing that, its root.
  Planned planned = plan_verification(*registry, *root, job.spec.cwd, std::nullopt, std::nullopt);
  // An early report from the plan carries a reason, such as "no_verification_commands", and that
  // text becomes the job's error; the fallback covers a report without one.
  if (auto* early = std::get_if<VerificationReport>(&planned))
    return fail(early->reason.value_or("no verification commands discovered"));
  // Of the three entries that run checks, only the job passes a cancel token on.
  return run_verification_commands(std::get<VerificationPlan>(planned), *harness, std::nullopt, cancel);
}

}  // namespace torvanel::harness
