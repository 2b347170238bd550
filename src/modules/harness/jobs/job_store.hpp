#pragma once
// Background jobs: a shell command in a background shell, or an agent turn or a project
// verification started for a session. The store keeps one record per job (at most 200),
// rewrites jobs.json after every change and keeps each finished job's output in
// jobs/<id>.log beside it. Any thread may call it; the list lock is never held while a file
// is written or the shell state is asked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::shell {
struct ShellState;
}

namespace torvanel::harness {

enum class JobKind : std::uint8_t { Shell, Turn, Verification };
// The first two are active, the other four terminal.
enum class JobStatus : std::uint8_t { Queued, Running, Succeeded, Failed, Cancelled, Interrupted };

inline constexpr std::string_view kJobKindNames[] = {"shell", "turn", "verification"};
inline constexpr std::string_view kJobStatusNames[] = {"queued", "running",   "succeeded",
                                                       "failed", "cancelled", "interrupted"};

inline std::string_view wire_name(JobKind k) { return kJobKindNames[static_cast<std::size_t>(k)]; }
inline std::string_view wire_name(JobStatus s) { return kJobStatusNames[static_cast<std::size_t>(s)]; }
inline ordered_json to_json(JobKind k) { return std::string(wire_name(k)); }
inline ordered_json to_json(JobStatus s) { return std::string(wire_name(s)); }
inline bool is_active(JobStatus s) { return s == JobStatus::Queued || s == JobStatus::Running; }

struct JobSpec {
  std::optional<std::string> command;  // shell jobs
  std::optional<std::string> cwd;
  std::optional<std::string> prompt;  // turn jobs
  std::optional<std::string> model_id;
  std::optional<std::string> workspace_root;
  std::optional<std::uint32_t> shell_handle;  // the background shell of a shell job
};

struct JobRecord {
  std::string id;  // "job-<ms>-<seq>"
  std::string session_id;
  JobKind kind = JobKind::Shell;
  JobSpec spec;
  JobStatus status = JobStatus::Queued;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> finished_at;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> log_path;
  std::optional<std::string> error;
};

// Every spec key may be left out (null reads as absent); shellHandle is an unsigned 32-bit
// integer.
constexpr auto json_fields(jsonrecord::Of<JobSpec> r) {
  using R = JobSpec;
  return r.table("JobSpec", r.field("command", &R::command), r.field("cwd", &R::cwd), r.field("prompt", &R::prompt),
                 r.field("modelId", &R::model_id), r.field("workspaceRoot", &R::workspace_root),
                 r.field("shellHandle", &R::shell_handle));
}

// id, sessionId, kind, spec, status and startedAt are required; the other four may be
// absent or null.
constexpr auto json_fields(jsonrecord::Of<JobRecord> r) {
  using R = JobRecord;
  return r.table("JobRecord", r.field("id", &R::id), r.field("sessionId", &R::session_id), r.field("kind", &R::kind),
                 r.field("spec", &R::spec), r.field("status", &R::status), r.field("startedAt", &R::started_at),
                 r.field("finishedAt", &R::finished_at), r.field("exitCode", &R::exit_code),
                 r.field("logPath", &R::log_path), r.field("error", &R::error));
}

inline constexpr std::size_t kMaxJobs = 200;
inline constexpr std::size_t kJobLogChars = 20'000;
// The log tails the callers show.
inline constexpr std::size_t kJobStatusLogChars = 4'000;  // job_status tool, control plane list
inline constexpr std::size_t kJobListLogChars = 2'000;    // harness_list_jobs

struct JobEntry {
  JobRecord record;
  // False for a record read from the file: its shell handle named a shell of an earlier
  // process, which this process must never kill.
  bool started_here = true;
  // Raised when the job is cancelled, so the work running it (a turn, a verification) stops.
  CancelToken cancel;
  // Set when this process changed a record it did not start: its version then wins over the
  // file's when another process's save is taken in.
  bool changed_here = false;
};

struct JobStore {
  std::mutex mutex;  // the list
  std::vector<JobEntry> jobs;
  std::mutex dir_mutex;  // the folder; never held with the list lock
  std::optional<std::filesystem::path> dir;
  // Held by a save from reading the file to the rename (the store lock inside it), so the file
  // never goes back to an older list and another process's records are kept.
  std::mutex write_mutex;
  StoreStamp file_stamp;  // jobs.json as last read or written (under write_mutex)
  std::atomic<std::uint64_t> seq{0};
};

// ---- records -------------------------------------------------------------------------------

JobRecord new_job_record(JobStore& store, std::string session_id, JobKind kind, JobSpec spec);
JobRecord register_shell_job(JobStore& store, std::string session_id, std::string command,
                             std::optional<std::string> cwd, std::uint32_t shell_handle);
std::optional<JobRecord> get_job(JobStore& store, std::string_view id);
// Newest first: startedAt descending, then id descending, byte-wise.
std::vector<JobRecord> list_jobs(JobStore& store);
// Kills the job's shell when this process started it (also for a terminal job), then marks
// it cancelled; true when a job changed to cancelled.
bool cancel_job(JobStore& store, shell::ShellState& shells, std::string_view id);
bool mark_job_cancelled(JobStore& store, std::string_view id);
// The token the job's cancel raises; none for an unknown id.
std::optional<CancelToken> job_cancel_token(JobStore& store, std::string_view id);
// Finishes active shell jobs whose shell has ended: log, status, exit code.
void refresh_shell_job_statuses(JobStore& store, shell::ShellState& shells);
// Writes jobs/<id>.log (trailing white space trimmed, the last 20,000 characters behind
// "...\n" when longer); its path, or none without a folder or when the write fails.
std::optional<std::string> write_job_log(JobStore& store, std::string_view id, std::string_view output);
// Sets the end of a job. A cancelled job stays cancelled: its work ending later does not
// undo the cancel.
void finish_job(JobStore& store, std::string_view id, JobStatus status, std::optional<std::int32_t> exit_code,
                std::optional<std::string> error);
void set_job_log_path(JobStore& store, std::string_view id, std::string path);
// Takes in what other processes saved (see JobEntry), runs `edit` (when given) under the list
// lock, prunes, and saves, all under the file's store lock. A failure to lock or save is
// "could not save jobs: ..." (and logged).
Status change_jobs(JobStore& store, const std::function<void()>& edit);
Status persist_jobs(JobStore& store);
// Takes in what another process saved since this one last read or wrote jobs.json.
void refresh_jobs(JobStore& store);
std::optional<std::filesystem::path> jobs_file_path(JobStore& store);
std::optional<std::filesystem::path> job_store_dir(JobStore& store);

// The job view: the record's keys (sorted) plus "log", the tail of the current record's log
// file cut to `limit` characters, when it reads as UTF-8.
json job_record_to_json(JobStore& store, const JobRecord& job, std::size_t limit);
// The tail of a log text: whole when it has at most `limit` characters, else "...\n" and
// the last `limit` characters.
std::string log_tail(std::string_view text, std::size_t limit);

// ---- files ---------------------------------------------------------------------------------

// A whole jobs.json: a JSON array of job objects, read strictly (a key named twice, a wrong
// type, an integer out of range or an unknown kind or status refuses the whole file).
Result<std::vector<JobRecord>> parse_job_file(std::string_view text);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::JobKind> {
  static Result<harness::JobKind> read(const json& value);
};
template <>
struct Reader<harness::JobStatus> {
  static Result<harness::JobStatus> read(const json& value);
};
}  // namespace torvanel::jsonread
