/*
 * Lets the harness run an external agent as a child lane. The registry side looks the agent up and
 * starts a client, and the connection made from it owns that client until its destructor stops it.
 * During a turn the sink gathers the reply text, notes the session id and hands the event on to
 * the child. A cancel needs that id, so the request and the id meet in a shared state under one
 * lock.
 */
#include "modules/acp/turn/lane.hpp"

#include <mutex>

#include <fmt/format.h>

#include "modules/acp/client/client.hpp"
#include "modules/acp/turn/turn.hpp"

namespace torvanel::acp {

namespace {

// The cancel and the session it aims at, shared with the turn's sink (the reader may still
// call it while the connection goes).
struct CancelState {
  // Weak, so that a sink holding this state doesn't keep the client alive.
  std::weak_ptr<AcpClient> client;
  // Guards requested and session. It is released before anything is sent.
  std::mutex mutex;
  bool requested = false;
  std::optional<std::string> session;

  void send_cancel(const std::string& id) {
    if (auto live = client.lock())
      (void)live->send(json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", id}}}});
  }
  // The session is open: a cancel that came while it opened is sent now.
  void opened(std::string id) {
    // Storing the session and reading the flag under one lock mirrors request_cancel, so whichever
    // comes second sees what the first left. If the cancel was first, requested is already true
    // here and the cancel goes out now; if the session was first, request_cancel finds the id and
    // sends it itself.
    bool pending = false;
    {
      std::lock_guard lock(mutex);
      session = id;
      pending = requested;
    }
    if (pending) send_cancel(id);
  }
};

class LaneConnection final : public harness::AcpLaneConnection {
 public:
  LaneConnection(std::shared_ptr<AcpClient> client, std::string label, std::shared_ptr<AcpRegistry> registry)
      : client_(std::move(client)), label_(std::move(label)), registry_(std::move(registry)) {
    // Reads the member, as the parameter of nearly the same name has been moved from.
    cancel_->client = client_;
  }
  ~LaneConnection() override { acp_stop_client(*client_); }

  Status initialize() override {
    auto initialized = acp_client_initialize(*client_);
    if (!initialized) return fail(std::move(initialized).error());
    return ok();
  }

  // Blocks until the turn ends, then returns its text deltas joined in order: "Hel" and "lo" give
  // "Hello". If the turn fails, the error is returned and the text gathered so far is dropped.
  Result<std::string> run_prompt_turn(const harness::AcpLaneTurn& turn) override {
    struct Reply {
      std::mutex mutex;
      std::string text;
    };
    // Shared with the sink, which may still be called after this method has returned.
    auto reply = std::make_shared<Reply>();
    EventSink lane = acp_lane_sink(turn.child_id, turn.children, turn.parent_events);
    AcpTurnInput input;
    input.cwd = turn.working_folder;
    input.prompt = turn.prompt;
    input.agent_label = label_;
    input.known_session_id = turn.acp_session_id;
    input.registry = registry_;
    input.permission_mode = turn.permission_mode;
    // The turn's thread and the reader both call in: the text and the session are kept under
    // their locks, the child's sink is called outside them.
    input.sink = [cancel = cancel_, reply, lane](const json& event) {
      if (event.is_object()) {
        const std::string type = event.value("type", "");
        if (type == "text-delta") {
          if (auto delta = event.find("delta"); delta != event.end() && delta->is_string()) {
            std::lock_guard lock(reply->mutex);
            reply->text += delta->get_ref<const std::string&>();
          }
        } else if (type == "acp-session-ready") {
          if (auto id = event.find("acpSessionId"); id != event.end() && id->is_string())
            cancel->opened(id->get<std::string>());
        }
      }
      // Runs for each event, including those that are not objects or were already used above.
      lane(event);
    };
    auto ended = acp_run_prompt_turn(client_, std::move(input));
    if (!ended) return fail(std::move(ended).error());
    std::lock_guard lock(reply->mutex);
    return reply->text;
  }

  // Only the first call acts. The flag is never cleared, so a session announced later on this
  // connection is cancelled as soon as it opens.
  void request_cancel() override {
    std::optional<std::string> session;
    {
      std::lock_guard lock(cancel_->mutex);
      if (cancel_->requested) return;
      cancel_->requested = true;
      session = cancel_->session;
    }
    // Without a session id there is nothing to address a cancel to, so the client itself is
    // stopped.
    if (session) cancel_->send_cancel(*session);
    else acp_stop_client(*client_);
  }

 private:
  std::shared_ptr<AcpClient> client_;
  std::string label_;
  std::shared_ptr<AcpRegistry> registry_;
  std::shared_ptr<CancelState> cancel_ = std::make_shared<CancelState>();
};

class LaneRegistry final : public harness::AcpLaneRegistry {
 public:
  explicit LaneRegistry(std::shared_ptr<AcpRegistry> registry) : registry_(std::move(registry)) {}

  bool has_agent(std::string_view agent_id) override {
    registry_->ensure_agents_path();
    return registry_->find_acp_agent(agent_id).has_value();
  }

  // Each call starts a client of its own and doesn't put it in the registry, so a lane never
  // shares the chat view's connection. The handshake is left to initialize.
  Result<std::shared_ptr<harness::AcpLaneConnection>> start(std::string_view agent_id,
                                                            const std::string& working_folder) override {
    registry_->ensure_agents_path();
    auto agent = registry_->find_acp_agent(agent_id);
    if (!agent) return fail(fmt::format(fmt::runtime(harness::kUnknownLaneAgent), agent_id));
    std::shared_ptr<AcpClient> client = TRY(acp_client_start(*agent, working_folder, registry_->limits()));
    return std::shared_ptr<harness::AcpLaneConnection>(
        std::make_shared<LaneConnection>(std::move(client), agent->name, registry_));
  }

 private:
  std::shared_ptr<AcpRegistry> registry_;
};

}  // namespace

std::shared_ptr<harness::AcpLaneRegistry> acp_lane_registry(std::shared_ptr<AcpRegistry> registry) {
  return std::make_shared<LaneRegistry>(std::move(registry));
}

}  // namespace torvanel::acp
