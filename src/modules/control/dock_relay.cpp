// The dock's relay: each request of the cloud becomes one request to the local control server,
// made as a local client holding the control token makes it, and its answer goes back on the
// connection it came in on. Prompted and steered sessions also get their events forwarded.
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "host/invocation.hpp"
#include "modules/control/control_server.hpp"
#include "modules/control/dock.hpp"

namespace torvanel::control {

namespace {

constexpr std::size_t kLocalBodyLimit = 64u << 20;
constexpr std::size_t kRelayThreads = 4;

struct Route {
  std::string_view kind;
  std::string_view method;
  std::string_view action;  // "" for GET /sessions
  std::string_view answer;
  bool forwards;
};

constexpr Route kRoutes[] = {
    {"runner.sessions", "GET", "", "runner.sessions.result", false},
    {"runner.prompt", "POST", "prompt", "runner.prompt.result", true},
    {"runner.steer", "POST", "steer", "runner.steer.result", true},
    {"runner.cancel", "POST", "cancel", "runner.cancel.result", false},
    {"runner.approval.resolve", "POST", "approve", "runner.approval.resolved", false},
};

const Route* find_route(std::string_view kind) {
  for (const auto& route : kRoutes)
    if (route.kind == kind) return &route;
  return nullptr;
}

std::string session_of(const json& request) {
  auto it = request.find("sessionId");
  if (it == request.end()) it = request.find("sessionID");
  if (it == request.end() || !it->is_string()) return "default";
  return it->get<std::string>();
}

std::vector<http::Header> local_headers(const std::string& token, bool with_body) {
  std::vector<http::Header> headers{{"Authorization", "Bearer " + token}};
  if (with_body) headers.push_back({"Content-Type", "application/json"});
  return headers;
}

void forward_session_events(std::string url, std::string token, std::string session_id,
                            std::shared_ptr<DockOutbox> outbox, std::shared_ptr<ForwardedSessions> forwarded,
                            std::shared_ptr<http::Interruption> interruption) {
  {
    http::ScopedInterruption bound(interruption);
    http::ClientOptions client;  // a stream: no overall time limit
    auto answer = http::send(client, http::Request{"GET", url, local_headers(token, false), std::nullopt});
    if (answer) {
      EventStreamDecoder decoder;
      bool open = true;
      while (open) {
        auto chunk = (*answer)->next_chunk();
        if (!chunk || !*chunk) break;
        for (auto& event : decoder.feed(**chunk)) {
          if (!outbox->push(json{{"type", "runner.event"}, {"sessionId", session_id}, {"event", std::move(event)}})) {
            open = false;
            break;
          }
        }
      }
    }
  }
  forwarded->remove(session_id);
}

// Starts the session's event forwarder on a thread of its own: it waits for as long as the
// connection lasts, so it must never hold a thread that other work queues for. A connection has
// at most kMaxForwardedSessions of them.
void start_session_forwarder(const RelayJob& job, const std::string& session_id) {
  auto interruption = std::make_shared<http::Interruption>();
  if (job.forwarded->add(session_id, interruption) != ForwardedSessions::Added::Yes) return;
  std::string url = job.base + "/sessions/" + session_path_segment(session_id) + "/events";
  try {
    threads::spawn("torvanel-dock-events", [url, token = job.token, session_id, outbox = job.outbox,
                                            forwarded = job.forwarded, interruption] {
      forward_session_events(url, token, session_id, outbox, forwarded, interruption);
    }).detach();
  } catch (const std::system_error&) {
    job.forwarded->remove(session_id);
  }
}

// The relay's own threads: however many requests a cloud peer sends, they never take the run
// time's blocking pool, whose tasks the local routes they call need in turn.
asio::thread_pool& relay_pool() {
  // Deliberately leaked, as the run time is: a request may still be answering at exit.
  static auto* pool = new asio::thread_pool(kRelayThreads);
  return *pool;
}

bool steer_was_sent(int status, const json& data) {
  return status == 200 && data.is_object() && data.value("status", "") == "sent";
}

}  // namespace

void handle_runner_message(const RelayJob& job) {
  const Route* route = find_route(job.kind);
  if (!route) return;
  std::string session_id = session_of(job.request);
  bool prompt = job.kind == "runner.prompt";
  if (route->forwards && job.forwarded->full_without(session_id)) {
    json error{{"type", "runner.error"},
               {"requestId", job.request_id},
               {"error",
                fmt::format("The dock forwards the events of at most {} sessions at once.", ForwardedSessions::kMax)}};
    if (prompt) error["sessionId"] = session_id;
    job.outbox->push(error);
    return;
  }
  // A prompt's forwarder starts first so that no event of its turn is missed; a steer's only
  // once the steer reached a running turn, so that unknown sessions cost nothing.
  if (prompt) start_session_forwarder(job, session_id);
  std::string url = job.base + "/sessions";
  if (!route->action.empty()) url += "/" + session_path_segment(session_id) + "/" + std::string(route->action);
  bool post = route->method == "POST";
  http::ClientOptions client;
  client.total_timeout = job.timeout;
  auto answer = http::send(client, http::Request{std::string(route->method), url, local_headers(job.token, post),
                                                 post ? std::optional<std::string>(job.request.dump()) : std::nullopt});
  if (!answer) {
    json error{{"type", "runner.error"}, {"requestId", job.request_id}, {"error", answer.error().full_text()}};
    if (prompt) error["sessionId"] = session_id;
    job.outbox->push(error);
    return;
  }
  int status = (*answer)->status();
  json data = json::object();
  if (auto body = (*answer)->read_all(kLocalBodyLimit); body && !body->empty()) {
    json parsed = json::parse(*body, nullptr, false);
    if (!parsed.is_discarded()) data = std::move(parsed);
  }
  if (route->forwards && !prompt && steer_was_sent(status, data)) start_session_forwarder(job, session_id);
  json result{{"type", route->answer}, {"requestId", job.request_id}, {"status", status}, {"data", std::move(data)}};
  if (prompt) result["sessionId"] = session_id;
  job.outbox->push(result);
}

bool DockOutbox::push(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  texts_.push_back(std::move(text));
  return true;
}

std::optional<std::string> DockOutbox::pop() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

void DockOutbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  texts_.clear();
}

ForwardedSessions::Added ForwardedSessions::add(const std::string& session_id,
                                                std::shared_ptr<http::Interruption> interruption) {
  std::lock_guard lock(mutex_);
  if (sessions_.contains(session_id)) return Added::Already;
  if (sessions_.size() >= kMax) return Added::Full;
  sessions_.emplace(session_id, std::move(interruption));
  return Added::Yes;
}

bool ForwardedSessions::full_without(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return sessions_.size() >= kMax && !sessions_.contains(session_id);
}

void ForwardedSessions::remove(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session_id);
}

bool ForwardedSessions::contains(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(session_id);
}

void ForwardedSessions::interrupt_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, interruption] : sessions_) interruption->interrupt();
}

std::vector<json> EventStreamDecoder::feed(std::string_view bytes) {
  raw_.append(bytes);
  std::vector<json> events;
  for (auto end = raw_.find("\n\n"); end != std::string::npos; end = raw_.find("\n\n")) {
    std::string block = utf8_lossy(std::string_view(raw_).substr(0, end));
    raw_.erase(0, end + 2);
    for (auto line : split_lines(block)) {
      if (!line.starts_with("data:")) continue;
      json value = json::parse(trim_whitespace(line.substr(5)), nullptr, false);
      if (!value.is_discarded()) events.push_back(std::move(value));
    }
  }
  return events;
}

void dispatch_dock_message(std::string_view text, const std::shared_ptr<DockOutbox>& outbox,
                           const std::shared_ptr<ForwardedSessions>& forwarded, host::AppContext& app,
                           const DockOptions& options) {
  json request = json::parse(text, nullptr, false);
  if (request.is_discarded()) return;
  bool is_object = request.is_object();
  std::string kind;
  if (is_object) {
    if (auto it = request.find("type"); it != request.end() && it->is_string()) kind = it->get<std::string>();
  }
  if (is_object && kind == "ping") {
    outbox->push(json{{"type", "pong"}});
    return;
  }
  json request_id = nullptr;
  if (is_object) {
    if (auto it = request.find("requestId"); it != request.end()) request_id = *it;
  }
  std::shared_ptr<ControlServer> server;
  if (auto state = app.states.find<ControlState>()) server = state->current();
  if (!server) {
    outbox->push(json{{"type", "runner.error"}, {"requestId", request_id}, {"error", "ControlPlane is not running"}});
    return;
  }
  if (!is_object || !find_route(kind)) return;
  auto job = std::make_shared<RelayJob>(RelayJob{outbox, forwarded, std::move(kind), control_base_url(server->addr()),
                                                 server->token(), std::move(request), std::move(request_id),
                                                 options.request_timeout});
  asio::post(relay_pool(), [job] { handle_runner_message(*job); });
}

}  // namespace torvanel::control
