#include "modules/harness/jobs/job_store.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/store_lock.hpp"
#include "core/text.hpp"
#include "modules/harness/jobs/store_file.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::jsonread {

Result<harness::JobKind> Reader<harness::JobKind>::read(const json& value) {
  return static_cast<harness::JobKind>(TRY(read_exact_name(value, harness::kJobKindNames)));
}

Result<harness::JobStatus> Reader<harness::JobStatus>::read(const json& value) {
  return static_cast<harness::JobStatus>(TRY(read_exact_name(value, harness::kJobStatusNames)));
}

}  // namespace torvanel::jsonread

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[jobs]";
// How long a refresh gives the pipe readers of an ended shell for its last output.
constexpr auto kReaderDrain = std::chrono::milliseconds(500);

JobEntry* find_entry(JobStore& store, std::string_view id) {
  for (auto& e : store.jobs)
    if (e.record.id == id) return &e;
  return nullptr;
}

// While more than 200 records: the first terminal one goes, or the first when all are active.
void prune(JobStore& store) {
  while (store.jobs.size() > kMaxJobs) {
    auto it = std::find_if(store.jobs.begin(), store.jobs.end(),
                           [](const JobEntry& e) { return !is_active(e.record.status); });
    store.jobs.erase(it != store.jobs.end() ? it : store.jobs.begin());
  }
}

// The sequence is this process's own; another process may have used the same number in the
// same millisecond, so an id the list holds is skipped. Under the list lock.
std::string new_job_id(JobStore& store) {
  const auto now = now_ms_unsigned();
  for (;;) {
    const auto n = store.seq.fetch_add(1, std::memory_order_relaxed) + 1;
    std::string id = fmt::format("job-{}-{}", now, n);
    if (!find_entry(store, id)) return id;
  }
}

std::shared_ptr<shell::BackgroundShell> find_shell(shell::ShellState& shells, std::uint32_t handle) {
  std::shared_lock lock(shells.background_mutex);
  auto it = shells.background.find(handle);
  return it == shells.background.end() ? nullptr : it->second;
}

}  // namespace

std::optional<fs::path> job_store_dir(JobStore& store) {
  std::lock_guard lock(store.dir_mutex);
  return store.dir;
}

std::optional<fs::path> jobs_file_path(JobStore& store) {
  auto dir = job_store_dir(store);
  if (!dir) return std::nullopt;
  return *dir / "jobs.json";
}

namespace {

// Takes in what another process saved to jobs.json since this one last read or wrote it: the
// file's version of every record except those this process started or changed (it is their
// only writer), new records added, records gone from the file dropped unless they are ours.
// Under the write mutex (and the store lock when changing).
void merge_jobs_file(JobStore& store, const fs::path& path) {
  std::vector<JobRecord> on_disk;
  const bool reread =
      reread_store_file(store.file_stamp, path, kJobsLogTarget, kTag, [&](std::string_view text) -> Status {
        on_disk = TRY(parse_job_file(text));
        return ok();
      });
  if (!reread) return;
  std::lock_guard lock(store.mutex);
  std::set<std::string, std::less<>> seen;
  for (const auto& record : on_disk) seen.insert(record.id);
  // Ours that the file does not hold yet go last, taken out before the file's are matched.
  std::vector<JobEntry> only_ours;
  for (auto& e : store.jobs)
    if ((e.started_here || e.changed_here) && !seen.contains(e.record.id)) only_ours.push_back(std::move(e));
  std::erase_if(store.jobs, [&](const JobEntry& e) { return !seen.contains(e.record.id); });
  std::vector<JobEntry> merged;
  merged.reserve(on_disk.size() + only_ours.size());
  seen.clear();
  for (auto& record : on_disk) {
    if (!seen.insert(record.id).second) continue;
    JobEntry* mine = find_entry(store, record.id);
    if (mine && (mine->started_here || mine->changed_here)) merged.push_back(std::move(*mine));
    else if (mine) merged.push_back({std::move(record), false, mine->cancel, false});
    else merged.push_back({std::move(record), false, CancelToken{}, false});
  }
  for (auto& e : only_ours) merged.push_back(std::move(e));
  store.jobs = std::move(merged);
}

}  // namespace

Status change_jobs(JobStore& store, const std::function<void()>& edit) {
  auto path = jobs_file_path(store);
  std::lock_guard write(store.write_mutex);
  if (!path) {
    std::lock_guard lock(store.mutex);
    if (edit) edit();
    prune(store);
    return ok();
  }
  auto locked = StoreLock::acquire(*path);
  if (!locked) {
    log::get(kJobsLogTarget)->warn("{} could not persist registry: {}", kTag, locked.error());
    return fail(fmt::format("could not save jobs: {}", locked.error()));
  }
  merge_jobs_file(store, *path);
  ordered_json list = ordered_json::array();
  {
    std::lock_guard lock(store.mutex);
    if (edit) edit();
    prune(store);
    for (const auto& e : store.jobs) list.push_back(jsonrecord::write(e.record));
  }
  auto saved = save_store_file(*path, list, kJobsLogTarget, kTag);
  if (!saved) {
    store.file_stamp.clear();
    return fail(fmt::format("could not save jobs: {}", saved.error()));
  }
  store.file_stamp.take(*path);
  return ok();
}

Status persist_jobs(JobStore& store) { return change_jobs(store, {}); }

void refresh_jobs(JobStore& store) {
  auto path = jobs_file_path(store);
  if (!path) return;
  std::lock_guard write(store.write_mutex);
  merge_jobs_file(store, *path);
}

JobRecord new_job_record(JobStore& store, std::string session_id, JobKind kind, JobSpec spec) {
  JobRecord record;
  record.session_id = std::move(session_id);
  record.kind = kind;
  record.spec = std::move(spec);
  record.status = JobStatus::Queued;
  record.started_at = now_ms_unsigned();
  // A record that cannot be saved is still this process's job: its work runs, and it goes to
  // the file with the next save.
  (void)change_jobs(store, [&] {
    record.id = new_job_id(store);
    store.jobs.push_back({record, true, CancelToken{}, false});
  });
  return record;
}

JobRecord register_shell_job(JobStore& store, std::string session_id, std::string command,
                             std::optional<std::string> cwd, std::uint32_t shell_handle) {
  JobSpec spec;
  spec.command = std::move(command);
  spec.cwd = std::move(cwd);
  spec.shell_handle = shell_handle;
  JobRecord record = new_job_record(store, std::move(session_id), JobKind::Shell, std::move(spec));
  record.status = JobStatus::Running;
  {
    std::lock_guard lock(store.mutex);
    if (JobEntry* e = find_entry(store, record.id)) {
      e->record = record;
    } else {
      store.jobs.push_back({record, true, CancelToken{}, false});
      prune(store);
    }
  }
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(persist_jobs(store));
  return record;
}

std::optional<JobRecord> get_job(JobStore& store, std::string_view id) {
  std::lock_guard lock(store.mutex);
  if (const JobEntry* e = find_entry(store, id)) return e->record;
  return std::nullopt;
}

std::vector<JobRecord> list_jobs(JobStore& store) {
  refresh_jobs(store);
  std::vector<JobRecord> out;
  {
    std::lock_guard lock(store.mutex);
    out.reserve(store.jobs.size());
    for (const auto& e : store.jobs) out.push_back(e.record);
  }
  std::stable_sort(out.begin(), out.end(), [](const JobRecord& a, const JobRecord& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.id > b.id;
  });
  return out;
}

bool mark_job_cancelled(JobStore& store, std::string_view id) {
  std::optional<CancelToken> cancel;
  {
    std::lock_guard lock(store.mutex);
    JobEntry* e = find_entry(store, id);
    if (!e || !is_active(e->record.status)) return false;
    e->changed_here = true;
    e->record.status = JobStatus::Cancelled;
    e->record.finished_at = now_ms_unsigned();
    cancel = e->cancel;
  }
  // Outside the lock: the callbacks stop a turn or kill a verification's processes.
  cancel->cancel();
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(persist_jobs(store));
  return true;
}

std::optional<CancelToken> job_cancel_token(JobStore& store, std::string_view id) {
  std::lock_guard lock(store.mutex);
  const JobEntry* e = find_entry(store, id);
  if (!e) return std::nullopt;
  return e->cancel;
}

bool cancel_job(JobStore& store, shell::ShellState& shells, std::string_view id) {
  std::optional<std::uint32_t> handle;
  {
    std::lock_guard lock(store.mutex);
    const JobEntry* e = find_entry(store, id);
    if (e && e->started_here && e->record.kind == JobKind::Shell) handle = e->record.spec.shell_handle;
  }
  if (handle) shell::background_shell_kill(shells, *handle);
  return mark_job_cancelled(store, id);
}

void refresh_shell_job_statuses(JobStore& store, shell::ShellState& shells) {
  std::vector<std::pair<std::string, std::uint32_t>> active;
  {
    std::lock_guard lock(store.mutex);
    for (const auto& e : store.jobs) {
      const auto& r = e.record;
      if (e.started_here && r.kind == JobKind::Shell && is_active(r.status) && r.spec.shell_handle)
        active.emplace_back(r.id, *r.spec.shell_handle);
    }
  }
  for (const auto& [id, handle] : active) {
    auto shell = find_shell(shells, handle);
    if (!shell || !shell->exited.load(std::memory_order_acquire)) continue;
    // The readers may still hold the last output of a shell that has just ended.
    const auto until = std::chrono::steady_clock::now() + kReaderDrain;
    while (shell->open_readers.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shell::BackgroundLogs logs = shell::read_background_output(*shell, 0);
    auto path = write_job_log(store, id, logs.bytes);
    const JobStatus status = logs.exit_code == 0 ? JobStatus::Succeeded : JobStatus::Failed;
    finish_job(store, id, status, logs.exit_code, std::nullopt);
    if (path) set_job_log_path(store, id, *path);
  }
}

std::optional<std::string> write_job_log(JobStore& store, std::string_view id, std::string_view output) {
  auto dir = job_store_dir(store);
  if (!dir) return std::nullopt;
  std::string text = utf8_lossy(output);
  std::string_view trimmed = trim_end_whitespace(text);
  const std::size_t chars = utf8_scalar_count(trimmed);
  std::string content =
      chars > kJobLogChars ? "...\n" + std::string(utf8_substr(trimmed, chars - kJobLogChars)) : std::string(trimmed);
  fs::path path = *dir / "jobs" / (std::string(id) + ".log");
  if (!write_file_atomic(path, content, {.mode = 0600})) return std::nullopt;
  return utf8_lossy(path.string());
}

void finish_job(JobStore& store, std::string_view id, JobStatus status, std::optional<std::int32_t> exit_code,
                std::optional<std::string> error) {
  {
    std::lock_guard lock(store.mutex);
    JobEntry* e = find_entry(store, id);
    if (!e || e->record.status == JobStatus::Cancelled) return;
    e->record.status = status;
    e->record.finished_at = now_ms_unsigned();
    e->record.exit_code = exit_code;
    e->record.error = std::move(error);
  }
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(persist_jobs(store));
}

void set_job_log_path(JobStore& store, std::string_view id, std::string path) {
  {
    std::lock_guard lock(store.mutex);
    if (JobEntry* e = find_entry(store, id)) e->record.log_path = std::move(path);
  }
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(persist_jobs(store));
}

std::string log_tail(std::string_view text, std::size_t limit) {
  const std::size_t chars = utf8_scalar_count(text);
  if (chars <= limit) return std::string(text);
  return "...\n" + std::string(utf8_substr(text, chars - limit));
}

json job_record_to_json(JobStore& store, const JobRecord& job, std::size_t limit) {
  json view = json(jsonrecord::write(job));
  std::optional<std::string> log_path;
  {
    std::lock_guard lock(store.mutex);
    if (const JobEntry* e = find_entry(store, job.id)) log_path = e->record.log_path;
  }
  if (log_path) {
    // Logs hold at most 20,000 characters and the dots: 80 KiB and a little.
    auto text = read_file_limited(*log_path, 1u << 20);
    if (text && is_valid_utf8(*text)) view["log"] = log_tail(*text, limit);
  }
  return view;
}

Result<std::vector<JobRecord>> parse_job_file(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  auto records = TRY(read_record_array<JobRecord>(value));
  // Every element is an object; its "spec" member must be one too.
  for (const auto& item : value)
    if (!item.at("spec").is_object()) return fail(jsonread::invalid_type(item.at("spec"), "struct JobSpec"));
  return records;
}

}  // namespace torvanel::harness
