#include "modules/acp/turn/turn.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"

namespace torvanel::acp {

namespace {

json session_params(std::string_view cwd) { return json{{"cwd", cwd}, {"mcpServers", json::array()}}; }

Result<std::string> open_session(AcpClient& client, const AcpTurnInput& input) {
  const auto timeout = client.limits().session_timeout_secs;
  if (input.known_session_id) {
    std::string known(trim_whitespace(*input.known_session_id));
    if (!known.empty()) {
      json params = session_params(input.cwd);
      params["sessionId"] = known;
      // A refused or failed load is not an error: a new session takes its place.
      if (acp_client_request(client, "session/load", std::move(params), timeout)) return known;
    }
  }
  json params = session_params(input.cwd);
  if (input.session_meta) params["_meta"] = *input.session_meta;
  json created = TRY(acp_client_request(client, "session/new", std::move(params), timeout));
  if (created.is_object())
    if (auto id = created.find("sessionId"); id != created.end() && id->is_string()) return id->get<std::string>();
  return fail(std::string(kNoSessionId));
}

Result<std::string> run_turn(const std::shared_ptr<AcpClient>& client, AcpTurnInput& input) {
  std::string session_id = TRY(open_session(*client, input));
  std::weak_ptr<AcpClient> weak = client;
  client->set_active_turn(AcpActiveTurn{std::to_string(now_unix_ms()), input.agent_label, input.sink,
                                        [weak](const json& message) {
                                          if (auto alive = weak.lock()) (void)alive->send(message);
                                        },
                                        input.registry, input.permission_mode});
  input.sink(json{{"type", "acp-session-ready"}, {"acpSessionId", session_id}});
  json prompt = {{"sessionId", session_id}, {"prompt", json::array({{{"type", "text"}, {"text", input.prompt}}})}};
  auto answered =
      acp_client_request(*client, "session/prompt", std::move(prompt), client->limits().prompt_timeout_secs);
  client->clear_active_turn();
  if (!answered) {
    input.sink(json{{"type", "error"}, {"errorText", answered.error()}});
    return fail(std::move(answered.error()));
  }
  std::string reason = "end_turn";
  if (answered->is_object())
    if (auto stop = answered->find("stopReason"); stop != answered->end() && stop->is_string())
      reason = stop->get<std::string>();
  if (reason == "cancelled") input.sink(json{{"type", "session.cancelled"}});
  else input.sink(json{{"type", "finish"}, {"finishReason", reason}});
  return session_id;
}

}  // namespace

Result<std::string> acp_run_prompt_turn(const std::shared_ptr<AcpClient>& client, AcpTurnInput input) {
  try {
    return run_turn(client, input);
  } catch (const std::exception& error) {
    return fail(fmt::format("ACP prompt turn failed: {}", error.what()));
  } catch (...) {
    return fail(std::string("ACP prompt turn failed: unknown error"));
  }
}

bool wait_turn_cancelled(const WatchValue<bool>& signal, std::uint64_t seen, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    auto next = signal.wait_next(seen, left);
    using Wait = WatchValue<bool>::Wait;
    if (next.state == Wait::TimedOut) return false;
    if (next.state == Wait::Closed) {
      // The sender has gone: nothing can cancel the turn any more, so the wait stays
      // pending for the rest of its time.
      std::this_thread::sleep_until(until);
      return false;
    }
    if (next.value) return true;
    seen = next.version;
  }
}

struct TurnCancelWatch::Shared {
  std::mutex mutex;  // held while the continuation runs, so none runs after the watch
  bool fired = false;
  bool gone = false;
  std::function<void()> on_cancelled;
};

TurnCancelWatch::TurnCancelWatch(std::shared_ptr<WatchValue<bool>> signal, std::function<void()> on_cancelled)
    : signal_(std::move(signal)), shared_(std::make_shared<Shared>()) {
  shared_->on_cancelled = std::move(on_cancelled);
  subscription_ = signal_->subscribe([shared = shared_](const bool& value) {
    if (!value) return;
    std::lock_guard lock(shared->mutex);
    if (shared->fired || shared->gone) return;
    shared->fired = true;
    shared->on_cancelled();
  });
}

TurnCancelWatch::~TurnCancelWatch() {
  signal_->unsubscribe(subscription_);
  // A set() already under way may still call in; it finds the watch gone.
  std::lock_guard lock(shared_->mutex);
  shared_->gone = true;
}

bool TurnCancelWatch::fired() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->fired;
}

EventSink acp_lane_sink(std::string child_session_id, std::shared_ptr<harness::SubagentRegistry> children,
                        EventSink parent) {
  return [child = std::move(child_session_id), children = std::move(children),
          parent = std::move(parent)](const json& event) {
    if (!event.is_object()) return;
    auto type = event.find("type");
    auto session = event.find("acpSessionId");
    if (type != event.end() && *type == "acp-session-ready" && session != event.end() && session->is_string() &&
        !trim_whitespace(session->get_ref<const std::string&>()).empty()) {
      std::lock_guard lock(children->mutex);
      if (auto it = children->children.find(child); it != children->children.end()) {
        it->second.acp_session_id = session->get<std::string>();
        it->second.updated_at = harness::format_iso_millis(harness::epoch_millis_now());
      }
    }
    auto tool = event.find("toolName");
    if (tool != event.end() && tool->is_string() && parent)
      parent(json{{"type", "subagent"},
                  {"phase", "progress"},
                  {"subagentId", child},
                  {"childSessionId", child},
                  {"tool", *tool}});
  };
}

}  // namespace torvanel::acp
