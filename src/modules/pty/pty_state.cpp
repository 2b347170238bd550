#include "modules/pty/pty_state.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <system_error>

#include "core/log.hpp"
#include "core/threads.hpp"
#include "modules/pty/process_tree.hpp"

namespace torvanel::pty {

Status PtySession::kill_child() {
  std::lock_guard lock(killer_mutex);
  if (!killer) return ok();
  killer->mark_killed();
  if (job) signal_terminal_tree(*job);
  return killer->kill();
}

namespace {

struct LiveTerminals {
  std::mutex mutex;
  std::set<pid_t> leaders;
};

LiveTerminals& live_terminals() {
  // Never destroyed: the exit handler may run after static destructors have started.
  static LiveTerminals* live = [] {
    auto* l = new LiveTerminals();
    std::atexit([] {
      auto& t = live_terminals();
      std::lock_guard lock(t.mutex);
      for (pid_t leader : t.leaders) signal_terminal_tree(leader);
    });
    return l;
  }();
  return *live;
}

}  // namespace

void keep_for_exit(pid_t leader) {
  auto& t = live_terminals();
  std::lock_guard lock(t.mutex);
  t.leaders.insert(leader);
}

void release_at_exit(pid_t leader) {
  auto& t = live_terminals();
  std::lock_guard lock(t.mutex);
  t.leaders.erase(leader);
}

PtySession::~PtySession() {
  std::shared_ptr<PtyChild> child;
  {
    std::lock_guard lock(killer_mutex);
    child = killer;
  }
  if (child) child->mark_killed();
  if (job) signal_terminal_tree(*job);
  if (child) (void)child->kill();
  if (job) {
    kill_terminal_tree(*job);
    release_at_exit(*job);
  }
  {
    std::lock_guard lock(master_mutex);
    if (master) master->shutdown();
  }
  // The zombie kept the session id ours until everything in it was killed.
  if (child) child->reap();
}

std::mutex& pty_lifecycle_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<PtySession> take_session(PtyState& state, std::uint32_t id) {
  std::unique_lock lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return nullptr;
  auto session = std::move(it->second);
  state.sessions.erase(it);
  return session;
}

std::shared_ptr<PtySession> find_session(PtyState& state, std::uint32_t id) {
  std::shared_lock lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  return it == state.sessions.end() ? nullptr : it->second;
}

void drop_session_locked(std::shared_ptr<PtySession> session) {
  std::lock_guard lock(pty_lifecycle_lock());
  session.reset();
}

namespace {

// The drop of one session, as run on its own thread.
void drop_now(std::uint32_t id, std::shared_ptr<PtySession> session, bool timed) {
  const auto start = std::chrono::steady_clock::now();
  drop_session_locked(std::move(session));
  if (timed) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::get("torvanel_lib::modules::pty")->info("pty session id={} dropped in {}ms", id, ms.count());
  }
}

std::string drop_thread_name(std::uint32_t id) { return "torvanel-pty-drop-" + std::to_string(id); }

}  // namespace

void drop_on_own_thread(PtyState& state, std::uint32_t id, std::shared_ptr<PtySession> session, bool timed) {
  // Shared with the thread, so the session is still here when none can be had.
  auto held = std::make_shared<std::shared_ptr<PtySession>>(std::move(session));
  try {
    state.drops.start(drop_thread_name(id),
                      [id, timed, held](std::stop_token) { drop_now(id, std::move(*held), timed); });
  } catch (const std::system_error&) {
    // No thread to be had: the teardown still has to happen, here.
    drop_now(id, std::move(*held), timed);
  }
}

void drop_exited_session(PtyState& state, std::uint32_t id) {
  // Under the table's lock from the look to the start, so the state's own end either sees the
  // entry or joins the thread that drops it.
  std::unique_lock lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return;
  auto held = std::make_shared<std::shared_ptr<PtySession>>(std::move(it->second));
  try {
    state.drops.start(drop_thread_name(id), [id, held](std::stop_token) { drop_now(id, std::move(*held), false); });
  } catch (const std::system_error&) {
    it->second = std::move(*held);
    return;
  }
  state.sessions.erase(it);
}

PtyState::~PtyState() {
  std::map<std::uint32_t, std::shared_ptr<PtySession>> left;
  {
    std::unique_lock lock(sessions_mutex);
    left.swap(sessions);
  }
  for (auto& [id, session] : left) drop_session_locked(std::move(session));
  drops.stop_and_join();
}

}  // namespace torvanel::pty
