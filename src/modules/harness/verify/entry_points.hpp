#pragma once
// The three ways to project verification, each with its own arguments and refusals:
//
//   harness_discover_verification {workspaceRoot}
//       {project, packageManager?, checks}: what the folder's manifests suggest; any folder
//   harness_run_verification {workspaceRoot, cwd?, commands?, timeoutMs?, maxChecks?}
//       the report's JSON form; a refused plan answers its "inconclusive" report at once
//   verify_project {cwd?, commands?}                              (agent tool)
//       {report, markdown}; refused in a read-only sandbox before its arguments are read
//   run_verification_job(job, app)                                (a verification job's body)
//       the report, or an error text (a refused plan is an error for a job)
//
// A run goes on to its end even when its caller stops waiting: its commands end or time out.
#include <array>
#include <string_view>

#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/verify/verification.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kVerifyReadOnlyRefusal =
    "Refused by read-only sandbox policy: project verification commands are disabled in read-only mode.";

host::Answer harness_discover_verification(const host::Invocation& inv);
host::Answer harness_run_verification(const host::Invocation& inv);

ToolExecutionResult verify_project_tool(const ToolCall& call, ToolCallContext& ctx);

// Runs on the calling (blocking-pool) thread. `app` may be null. Raising `cancel` (the job's
// cancel) kills the running check's process group and runs no further check.
Result<VerificationReport> run_verification_job(const JobRecord& job, host::AppContext* app,
                                                const CancelToken* cancel = nullptr);

inline constexpr std::array<host::CommandRow, 2> kVerifyCommands{{
    {"harness_discover_verification", host::Placement::Pool, host::answer<harness_discover_verification>},
    {"harness_run_verification", host::Placement::Pool, host::answer<harness_run_verification>},
}};

inline constexpr std::array kVerifyToolRoutes = {
    tool_route("verify_project", &verify_project_tool),
};

}  // namespace torvanel::harness
