#pragma once
// The automated browser: at most one running Chromium per program, behind one lock that is
// held for a whole piece of browser work. The first worker that needs it launches it; a
// worker that finds it dead relaunches it once; closing it, or this program dying, leaves no
// browser process behind.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/browser/browser_log.hpp"
#include "modules/browser/cdp.hpp"

namespace torvanel::browser {

// One tab this session opened and attached to (flat attachment).
struct BrowserTab {
  std::string target_id;
  std::string session_id;  // carried by every command for the tab
  std::string url;         // last known; refreshed by the page primitives
  std::string title;
};

struct BrowserSession {
  ChildProcess process;  // leads its own process group; dropping it kills the group
  std::unique_ptr<CdpClient> cdp;
  std::string browser;  // display name: "Google Chrome", "Microsoft Edge" or "Chromium"
  std::vector<BrowserTab> tabs;
  std::optional<std::string> version;  // Browser.getVersion's product, when it answered
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::size_t active = 0;  // index in tabs; meaningful while tabs is not empty
  bool headless = true;
  std::unique_ptr<BrowserLog> log;  // the reader of the browser's standard error; none in tests
};

// What the launcher waits for; tests shorten them.
struct LaunchLimits {
  std::chrono::milliseconds port_wait{20'000};  // for DevToolsActivePort
  std::chrono::milliseconds cdp_clamp{40'000};  // the longest one DevTools request waits
  // How long a close lets the browser end by itself (writing its cookies and profile) before
  // the process group is killed.
  std::chrono::milliseconds close_grace{5'000};
};

class BrowserState;

// What browser_status shows of the session the state holds, read under its lock.
struct SessionFacts {
  bool alive = false;
  std::string browser;
  std::optional<std::string> version;
};
std::optional<SessionFacts> session_facts(BrowserState& state);

class BrowserState {
 public:
  static constexpr std::string_view kStateName = "BrowserState";

  explicit BrowserState(LaunchLimits limits = {}) : limits_(limits) {}
  ~BrowserState();
  BrowserState(const BrowserState&) = delete;
  BrowserState& operator=(const BrowserState&) = delete;

  const LaunchLimits& limits() const { return limits_; }

 private:
  friend void shutdown_browser(BrowserState& state);
  friend std::optional<SessionFacts> session_facts(BrowserState& state);
  template <class F>
  friend auto with_browser_session(BrowserState& state, const json& config, F&& body);

  LaunchLimits limits_;
  std::mutex mutex_;
  std::optional<BrowserSession> session_;
};

// How the process ended, nullopt while it runs. Asked without reaping it: the zombie of a
// browser that died keeps its process group id ours until the group has been killed.
Result<std::optional<ExitStatus>> peek_exit(const ChildProcess& process);

// True while the browser process has not exited (a failed status query counts as exited).
bool browser_alive(BrowserSession& session);

// Ends a session: asks the browser to close, gives it close_grace to do so, kills its process
// group and reaps it.
void close_browser_session(BrowserSession&& session, std::chrono::milliseconds close_grace);

// Empties the state and closes the browser it held (nothing to do when none).
void shutdown_browser(BrowserState& state);

// The live session of `slot`, launched now when the slot is empty, or relaunched once when
// its browser died (the config of a later request changes nothing in a live browser). A
// failed launch leaves the slot empty. The caller holds the lock that guards the slot.
Result<BrowserSession*> acquire_session_in(std::optional<BrowserSession>& slot, const json& config,
                                           const LaunchLimits& limits);

// Runs `body(BrowserSession&)` on the acquired session with the state's lock held for the
// whole body, so browser work never overlaps. `body` returns a Result; an exception escaping
// it is answered as its message (and the lock released).
template <class F>
auto with_browser_session(BrowserState& state, const json& config, F&& body) {
  using R = std::invoke_result_t<F, BrowserSession&>;
  std::lock_guard lock(state.mutex_);
  auto session = acquire_session_in(state.session_, config, state.limits_);
  if (!session) return R(std::unexpected(std::move(session).error()));
  try {
    return std::invoke(std::forward<F>(body), **session);
  } catch (const std::exception& e) {
    return R(std::unexpected(std::string(e.what())));
  } catch (...) {
    return R(std::unexpected(std::string("unknown exception")));
  }
}

}  // namespace torvanel::browser
