/*
 * Turns watch requests into reference-counted folder watches. An add request is filtered down to
 * canonical, authorised folders, then counted; the first one that keeps a folder also starts the
 * watcher, whose messages pass through a queue to the batching thread. Counts, watcher and thread
 * live together behind the state's mutex, and a removal has to arrive at the same canonical path
 * to find its count.
 */
#include "modules/fs/watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/fs/watch_batch.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

namespace {

auto logger() { return log::get("torvanel_lib::modules::fs::watch"); }

bool is_ignored_name(const std::string& name) {
  return is_valid_utf8(name) &&
         std::find(kWatchIgnoredNames.begin(), kWatchIgnoredNames.end(), name) != kWatchIgnoredNames.end();
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The watcher and its thread; the first error of either.
Result<FsWatchState::ActiveWatch> start_watching(const InotifyWatcher::Options& options, host::Host* host) {
  auto queue = std::make_shared<RawMessageQueue>();
  auto sender = std::make_shared<RawMessageQueue::Sender>(queue);
  FsWatchState::ActiveWatch active;
  active.watcher = TRY(InotifyWatcher::create([sender](RawWatchMessage m) { sender->send(std::move(m)); }, options));
  // Were this sender kept, or shared with the worker, the queue would not close with the watcher
  // and the worker could not be joined.
  sender.reset();  // the watcher's sink holds the only sender now: dropping the watcher closes the queue
  try {
    // The worker keeps this host pointer for its whole life, so the host must outlive it; hosts
    // passed by later requests are not used.
    active.worker = threads::spawn("torvanel-fs-watch", [queue, host] { fs_watch_debounce_loop(queue, host); });
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  return active;
}

}  // namespace

FsWatchState::ActiveWatch::~ActiveWatch() {
  // The order matters: the worker waits on the queue, which closes only when the watcher is gone,
  // so joining first would hang. A moved-from object holds neither and passes through.
  watcher.reset();
  if (worker.joinable()) worker.join();
}

Result<std::vector<std::string>> prepare_add(const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env,
                                             const workspace::WorkspaceRegistry& registry) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    const std::filesystem::path host_path = TRY(workspace::to_host_path(path, env));
    // The checks below look at the resolved path, so a link is judged by where it leads: one named
    // "lib" that points to a node_modules folder is dropped, as is one that leads outside the
    // workspace.
    auto canonical = workspace::canonicalize_path(host_path);
    if (!canonical) {
      logger()->debug("fs_watch prepare_add canonicalize({}) failed: {}", host_path.string(), canonical.error());
      continue;
    }
    if (!is_folder(*canonical)) {
      logger()->debug("fs_watch prepare_add {} is not a dir", canonical->string());
      continue;
    }
    // Only the last component is compared, so ".git" is dropped but ".git/hooks" is not.
    if (is_ignored_name(canonical->filename().string())) continue;
    if (!workspace::registry_contains_path(registry, *canonical)) {
      logger()->debug("fs_watch prepare_add {} not authorized in workspace registry", canonical->string());
      continue;
    }
    // Repeated paths are kept, and each one adds a count of its own.
    kept.push_back(canonical->string());
  }
  return kept;
}

Status watch_add(FsWatchState& state, const std::vector<std::string>& canonical_dirs, host::Host* host) {
  if (canonical_dirs.empty()) return ok();
  std::lock_guard lock(state.mutex);
  // Starting under the lock keeps two first requests from creating two watchers. On failure
  // `active` stays empty, so the next request tries again.
  if (!state.active) state.active.emplace(TRY(start_watching(state.watcher_options, host)));
  auto& active = *state.active;
  for (const auto& dir : canonical_dirs) {
    // With A at 1, adding A, B, B leaves A at 2 and B at 2, and the watcher is asked just once,
    // for B.
    if (auto it = active.watch_counts.find(dir); it != active.watch_counts.end() && it->second > 0) {
      ++it->second;
      continue;
    }
    // A folder that cannot be watched gets no count and does not fail the request; the remaining
    // folders are still tried.
    if (auto watched = active.watcher->watch(dir); watched) {
      active.watch_counts[dir] = 1;
    } else {
      logger()->debug("fs_watch add {} failed: {}", dir, watched.error());
    }
  }
  return ok();
}

void watch_remove(FsWatchState& state, const std::vector<std::string>& keys) {
  std::lock_guard lock(state.mutex);
  if (!state.active) return;
  auto& active = *state.active;
  for (const auto& key : keys) {
    auto it = active.watch_counts.find(key);
    // A count of 2 drops to 1 and the watch stays; a count of 1 falls through and ends it. An
    // unknown key reaches unwatch as well, which ignores paths it does not hold.
    if (it != active.watch_counts.end() && it->second >= 2) {
      --it->second;
      continue;
    }
    if (it != active.watch_counts.end()) active.watch_counts.erase(it);
    active.watcher->unwatch(key);
  }
}

Result<json> fs_watch_add(const host::Invocation& inv) {
  const auto paths = TRY(inv.arg<std::vector<std::string>>("paths"));
  const auto env = TRY(workspace::workspace_env_arg(inv));
  const auto registry = TRY(inv.state<workspace::WorkspaceRegistry>("registry"));
  const auto state = TRY(inv.state<FsWatchState>());
  const auto kept = TRY(prepare_add(paths, env, *registry));
  // Without a host the folders are still watched, but the batches are dropped.
  TRY_STATUS(watch_add(*state, kept, inv.ctx ? inv.ctx->host : nullptr));
  return json(nullptr);
}

Result<json> fs_watch_remove(const host::Invocation& inv) {
  const auto paths = TRY(inv.arg<std::vector<std::string>>("paths"));
  const auto env = TRY(workspace::workspace_env_arg(inv));
  const auto state = TRY(inv.state<FsWatchState>());
  std::vector<std::string> keys;
  for (const auto& path : paths) {
    const std::filesystem::path host_path = TRY(workspace::to_host_path(path, env));
    auto canonical = workspace::canonicalize_path(host_path);
    // A folder deleted in the meantime can no longer be resolved; its mapped path still finds the
    // count if it was canonical already.
    keys.push_back(canonical ? canonical->string() : host_path.string());
  }
  watch_remove(*state, keys);
  return json(nullptr);
}

}  // namespace torvanel::fs
