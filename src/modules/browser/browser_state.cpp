#include "modules/browser/browser_state.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "modules/browser/launch.hpp"

namespace torvanel::browser {

namespace {

constexpr std::string_view kLog = "torvanel_lib::modules::browser";
constexpr auto kCloseRequestTimeout = std::chrono::seconds(2);
constexpr auto kExitPoll = std::chrono::milliseconds(20);

}  // namespace

BrowserState::~BrowserState() { shutdown_browser(*this); }

Result<std::optional<ExitStatus>> peek_exit(const ChildProcess& process) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return fail(call_error("waitid"));
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  if (info.si_code == CLD_EXITED) return std::optional<ExitStatus>{ExitStatus{info.si_status, std::nullopt}};
  return std::optional<ExitStatus>{ExitStatus{std::nullopt, info.si_status}};
}

bool browser_alive(BrowserSession& session) {
  auto status = peek_exit(session.process);
  if (!status || status->has_value()) return false;
  // A killed browser's main thread is a zombie at once, but the process can be waited for
  // only once all its threads are gone, which may take a while: it is dead already.
  auto stat = read_file_capped("/proc/" + std::to_string(session.process.pid()) + "/stat", 4096);
  if (!stat) return true;
  auto parsed = parse_proc_stat(stat->bytes);
  return !parsed || is_alive(*parsed);
}

void close_browser_session(BrowserSession&& session, std::chrono::milliseconds close_grace) {
  // A browser killed outright loses the cookies and logins it has not written yet: it is
  // asked to close first and given a moment to do so.
  if (session.cdp && browser_alive(session)) {
    (void)session.cdp->call("Browser.close", json::object(), std::nullopt, kCloseRequestTimeout);
    const auto deadline = std::chrono::steady_clock::now() + close_grace;
    while (browser_alive(session) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kExitPoll);
  }
  if (session.cdp) session.cdp->shutdown();
  // The leader is not reaped yet, so the group id is still ours: the kill reaches only the
  // browser's own processes, and returns once none is left.
  kill_group_and_wait(session.process.pgid());
  (void)session.process.wait();
  session.cdp.reset();
}

void shutdown_browser(BrowserState& state) {
  std::optional<BrowserSession> session;
  std::lock_guard lock(state.mutex_);
  session.swap(state.session_);
  if (session) close_browser_session(std::move(*session), state.limits_.close_grace);
}

std::optional<SessionFacts> session_facts(BrowserState& state) {
  std::lock_guard lock(state.mutex_);
  if (!state.session_) return std::nullopt;
  return SessionFacts{browser_alive(*state.session_), state.session_->browser, state.session_->version};
}

Result<BrowserSession*> acquire_session_in(std::optional<BrowserSession>& slot, const json& config,
                                           const LaunchLimits& limits) {
  if (slot && !browser_alive(*slot)) {
    log::get(kLog)->warn("browser died; relaunching once");
    BrowserSession dead = std::move(*slot);
    slot.reset();
    close_browser_session(std::move(dead), limits.close_grace);
  }
  if (!slot) slot.emplace(TRY(launch_from_config(config, limits)));
  return &*slot;
}

}  // namespace torvanel::browser
