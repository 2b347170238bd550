#pragma once
// The cloud dock: with --dock the program registers as a runner at the cloud. It holds one
// outbound WebSocket to the cloud (reconnecting with back-off), posts a heartbeat beside it,
// and relays the cloud's session requests onto the local control plane exactly as a local
// client holding the control token would: the cloud gets no more than that, and the runner's
// own token goes only to the cloud.
//
// Start-up is two steps, run apart by the set-up hook: the identity step reads runner.json
// and resolves the addresses (nothing else is touched without --dock), the start step starts
// the heartbeat and the connection loop, owned by the registered DockState.
//
// Threads: "torvanel-dock" owns the socket (its own io_context, reads resumed across 100 ms
// drains of the outbound queue, a ping every interval); "torvanel-dock-beat" posts the
// heartbeats. The relay's local requests run on four relay threads of their own, each event
// forwarder on a thread of its own (at most ForwardedSessions::kMax a connection): neither
// ever holds a thread of the shared run time's blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::host {
struct AppContext;
}
namespace torvanel::http {
class Interruption;
}

namespace torvanel::control {

inline constexpr std::string_view kDockLogTarget = "torvanel_lib::modules::control::dock";
inline constexpr std::string_view kDockThreadName = "torvanel-dock";
inline constexpr std::string_view kDockBeatThreadName = "torvanel-dock-beat";
inline constexpr std::string_view kApiUrlVariable = "TORVANEL_API_URL";
#ifndef TORVANEL_DEFAULT_API_URL
#define TORVANEL_DEFAULT_API_URL "https://api.torvanel.dev"
#endif
inline constexpr std::string_view kDefaultApiUrl = TORVANEL_DEFAULT_API_URL;

// The runner's identity, ~/.torvanel/runner.json: an object, or the array of the four in this
// order. `token` is a secret: it is sent only to the cloud and never logged.
struct RunnerConfig {
  std::optional<std::string> name;
  std::optional<std::string> api_url;
  std::string runner_id;
  std::string token;
};
constexpr auto json_fields(jsonrecord::Of<RunnerConfig> r) {
  using R = RunnerConfig;
  return r.table("RunnerConfig", r.positional("name", &R::name), r.positional("apiUrl", &R::api_url),
                 r.field("runnerId", &R::runner_id), r.field("token", &R::token));
}
Result<RunnerConfig> parse_runner_config(std::string_view text);

// The API base: `variable` (TORVANEL_API_URL) trimmed of white space and trailing "/", else
// `api_url` the same way, else `built_in`.
std::string resolve_api_base(std::optional<std::string_view> variable, std::optional<std::string_view> api_url,
                             std::string_view built_in);
// "https://" becomes "wss://", "http://" "ws://"; anything else stays.
std::string websocket_base(std::string_view api_base);
// Why this base may not carry the runner token: plain http to a host that is not loopback
// (127.0.0.0/8, ::1, localhost); none when it may.
std::optional<std::string> insecure_base_reason(std::string_view api_base);
// The session id as one path segment: every byte outside the unreserved set percent-encoded,
// and "." / ".." as %2E / %2E%2E, so that no id addresses another route.
std::string session_path_segment(std::string_view session_id);

// Sleeps up to `wait`; false when `stop` was asked meanwhile.
using DockSleeper = std::function<bool(std::chrono::milliseconds wait, std::stop_token stop)>;
bool sleep_unless_stopped(std::chrono::milliseconds wait, std::stop_token stop);

// The waits and settings of the dock, injectable for tests.
struct DockOptions {
  DockSleeper sleep = sleep_unless_stopped;  // the back-off waits
  DockSleeper beat_sleep = sleep_unless_stopped;
  std::chrono::milliseconds heartbeat_period{30'000};
  std::chrono::milliseconds request_timeout{15'000};  // heartbeat and relay requests, in all
  std::chrono::milliseconds connect_timeout{15'000};  // TCP, TLS and the opening handshake
  // A WebSocket ping this often on an open connection; when two in a row go unanswered the
  // connection is taken for dead and made again.
  std::chrono::milliseconds ping_interval{30'000};
  std::string ca_file;  // trusted instead of the system's; empty: system
  std::string built_in_api = std::string(kDefaultApiUrl);
  std::filesystem::path runner_file;  // empty: ~/.torvanel/runner.json
};

// What the identity step resolved.
struct DockPlan {
  RunnerConfig config;
  std::string api_base;
  std::string dock_url;       // "{ws base}/v1/runners/{runnerId}/dock"
  std::string heartbeat_url;  // "{api base}/v1/runners/{runnerId}/heartbeat"
};

// The identity step: reads the identity and resolves the addresses, logging
// "[dock] starting outbound dock client for runner {} -> {}" (the connection itself starts
// later, in the start step), or logs "[dock] skipping dock startup: {}" once and gives none.
std::optional<DockPlan> dock_identity_step(const DockOptions& options);
Result<DockPlan> load_dock_plan(const DockOptions& options);

// One connection's outbound texts: many producers, the connection loop the only consumer.
// Closed when the connection ends; later pushes are refused (and their texts lost).
class DockOutbox {
 public:
  bool push(std::string text);
  bool push(const json& message) { return push(message.dump()); }
  std::optional<std::string> pop();  // the oldest text, if any
  void close();

 private:
  std::mutex mutex_;
  std::deque<std::string> texts_;
  bool closed_ = false;
};

// The sessions whose events one connection forwards, and a way to end those forwarders when
// the connection goes.
class ForwardedSessions {
 public:
  static constexpr std::size_t kMax = 16;
  enum class Added { Yes, Already, Full };
  Added add(const std::string& session_id, std::shared_ptr<http::Interruption> interruption);
  // True when a forwarder for this session could not be added now.
  bool full_without(const std::string& session_id) const;
  void remove(const std::string& session_id);
  bool contains(const std::string& session_id) const;
  void interrupt_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<http::Interruption>> sessions_;
};

// What the dock thread hands to one request task: the local base URL and control token taken
// when the request arrived, and the connection's queue and forwarded sessions.
struct RelayJob {
  std::shared_ptr<DockOutbox> outbox;
  std::shared_ptr<ForwardedSessions> forwarded;
  std::string kind;
  std::string base;
  std::string token;
  json request;
  json request_id;  // null when the request named none
  std::chrono::milliseconds timeout{15'000};
};
// One request task: its one local request (within `timeout`), the answer queued. Starts the
// session's event forwarder first for prompts, and after a steer that reached a running turn;
// with kMax sessions forwarded, a prompt or steer for another is answered an error unsent.
void handle_runner_message(const RelayJob& job);

// Parses one text message of the cloud and starts its work; never waits for the network.
void dispatch_dock_message(std::string_view text, const std::shared_ptr<DockOutbox>& outbox,
                           const std::shared_ptr<ForwardedSessions>& forwarded, host::AppContext& app,
                           const DockOptions& options);

// Decodes an event stream's bytes as they arrive: complete events only, so a character split
// across chunks arrives whole. Gives the parsed values of each complete event's "data:" lines.
class EventStreamDecoder {
 public:
  std::vector<json> feed(std::string_view bytes);

 private:
  std::string raw_;
};

// The "runner.hello" text: compact, keys sorted.
std::string dock_hello(std::string_view runner_id);
// {"arch":…,"pid":…,"platform":"linux"}
std::string heartbeat_body();
// The machine's architecture as uname reports it ("x86_64", "aarch64").
std::string machine_arch();

// The connection loop (on the calling thread) and the heartbeat loop; both end when `stop`
// is asked, the loop also on the two configuration errors.
void run_dock_client(std::stop_token stop, host::AppContext& app, const DockPlan& plan, const DockOptions& options);
void run_dock_heartbeat(std::stop_token stop, const DockPlan& plan, const DockOptions& options);

// The registered state: the dock's two threads, stopped and joined when it goes.
struct DockState {
  static constexpr std::string_view kStateName = "DockState";
  std::jthread client;
  std::jthread heartbeat;
  // True from the start step until the connection loop ends (stopped, or given up on a
  // configuration error). Shared with the loop's thread, which must not own the state.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  ~DockState();
};

// Whether this program's own dock is this desktop's connection to the cloud now: the page's
// runner client stays off meanwhile, so that the desktop holds one connection.
bool dock_running(host::AppContext& app);

// The start step: starts the heartbeat and the connection loop into the registered
// DockState.
void dock_start_step(host::AppContext& app, DockPlan plan, DockOptions options = {});

}  // namespace torvanel::control
