#include "modules/acp/server/server.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/loop_driver/turn_request.hpp"
#include "modules/harness/subagents/child_commands.hpp"

namespace torvanel::acp {

namespace {

constexpr std::string_view kLogTarget = "torvanel_lib::modules::acp::server";

// ---- The outbound queue: many producers, one writer ---------------------------------------

// Each producer holds a handle; the writer ends once every handle is gone and the queue is
// empty, so the end of input drains what running requests still have to say.
class Outbound {
 public:
  class Handle {
   public:
    explicit Handle(std::shared_ptr<Outbound> queue) : queue_(std::move(queue)) { queue_->add_producer(); }
    Handle(const Handle& other) : Handle(other.queue_) {}
    Handle& operator=(const Handle&) = delete;
    ~Handle() { queue_->drop_producer(); }
    void push(json message) const { queue_->push(std::move(message)); }

   private:
    std::shared_ptr<Outbound> queue_;
  };

  void push(json message) {
    std::lock_guard lock(mutex_);
    if (writer_ended_) return;
    items_.push_back(std::move(message));
    changed_.notify_one();
  }
  // The next message, or none once no producer is left and the queue is empty.
  std::optional<json> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !items_.empty() || producers_ == 0; });
    if (items_.empty()) return std::nullopt;
    json out = std::move(items_.front());
    items_.pop_front();
    return out;
  }
  void writer_ended() {
    std::lock_guard lock(mutex_);
    writer_ended_ = true;
    items_.clear();
  }

 private:
  void add_producer() {
    std::lock_guard lock(mutex_);
    ++producers_;
  }
  void drop_producer() {
    std::lock_guard lock(mutex_);
    if (--producers_ == 0) changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<json> items_;
  std::size_t producers_ = 0;
  bool writer_ended_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The only code that writes to the output: compact JSON, keys sorted (nlohmann's object
// order), one message a line.
void acp_stdout_writer(Outbound& queue, int out_fd) {
  while (auto message = queue.pop()) {
    std::string line;
    try {
      line = message->dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception&) {
      continue;  // not serialisable (a text that is not UTF-8): dropped
    }
    line.push_back('\n');
    if (!write_all(out_fd, line)) {
      queue.writer_ended();
      return;
    }
  }
}

json success(const json& id, json result) {
  return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}
json failure(const json& id, int code, std::string message) {
  return json{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

struct RpcError {
  int code;
  std::string message;
};
using RpcResult = std::expected<json, RpcError>;

RpcError invalid(std::string message) { return RpcError{-32602, std::move(message)}; }

std::optional<std::string> string_at(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json config_options(const std::string& model_id) {
  return json::array({json{{"currentValue", model_id}, {"id", "model"}, {"name", "Model"}, {"type", "select"}}});
}

// ---- Approval questions --------------------------------------------------------------------

// The harness's approval questions that wait for the client's answer, by the id of our
// session/request_permission request.
struct PermissionBook {
  std::mutex mutex;
  std::uint64_t next = 1;
  bool input_ended = false;
  std::map<std::string, std::string, std::less<>> waiter_by_request;  // our request id -> ui waiter id
};

std::string_view tool_kind(std::string_view tool) {
  auto has = [&](std::string_view word) { return tool.find(word) != std::string_view::npos; };
  if (has("delete") || has("remove")) return "delete";
  if (has("move") || has("rename")) return "move";
  if (has("write") || has("edit") || has("patch") || has("replace")) return "edit";
  if (has("grep") || has("search") || has("glob") || has("find")) return "search";
  if (has("read") || has("list") || has("view")) return "read";
  if (has("bash") || has("shell") || has("exec") || has("command") || has("run")) return "execute";
  if (has("fetch") || has("web") || has("http")) return "fetch";
  return "other";
}

json permission_answer(bool allow) { return json{{"resolution", allow ? "approved" : "denied"}}; }

// ---- The workers -----------------------------------------------------------------------------

// A fixed set of named threads taking jobs in the order they came. Stopping runs what is
// queued, then joins.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.push_back(threads::start("torvanel-acp-request", [this](std::stop_token) { work(); }));
  }
  ~WorkerPool() { stop_and_join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    changed_.notify_one();
  }
  void stop_and_join() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// Prompts run on this many workers at most, one per session at a time.
constexpr std::size_t kPromptWorkers = 8;

// ---- The mode's shared state ---------------------------------------------------------------

// One prompt as the reader took it: waiting in its session's queue, then running.
struct QueuedPrompt {
  json id;
  json params;
  std::string session_id;
  CancelToken stop;
  std::uint64_t stop_key = 0;
};

// A session's prompts in the order they arrived: one runs, the others wait here (no thread
// each); the one that ends starts the next.
struct PromptQueue {
  bool running = false;
  std::deque<QueuedPrompt> waiting;
};

struct Server {
  explicit Server(std::shared_ptr<Outbound> out) : queue(std::move(out)) {}

  std::shared_ptr<Outbound> queue;
  harness::HarnessState harness;
  std::atomic<std::uint64_t> session_ids{1};

  std::mutex table_mutex;
  std::map<std::string, AcpServerSession, std::less<>> sessions;
  // One prompt at a time per session, in the order they arrived: a later one waits for the
  // running one.
  std::map<std::string, PromptQueue, std::less<>> prompt_queues;
  // The stop signal of every prompt that arrived and has not answered, by session: a cancel
  // reaches a prompt also before its turn has registered.
  std::map<std::string, std::map<std::uint64_t, CancelToken>, std::less<>> prompt_stops;
  std::uint64_t next_prompt = 1;

  PermissionBook permissions;
  // Raised when the input ends: prompts that have not started are answered cancelled.
  std::atomic<bool> input_ended{false};
  WorkerPool workers{kPromptWorkers};

  void deny_all_questions() {
    std::map<std::string, std::string, std::less<>> waiting;
    {
      std::lock_guard lock(permissions.mutex);
      permissions.input_ended = true;
      waiting.swap(permissions.waiter_by_request);
    }
    for (auto& [_, waiter] : waiting)
      harness::deliver_ui_waiter_response(*harness.ui_waiters, waiter, permission_answer(false));
  }

  // A client's answer to one of our questions: true when it was one.
  bool take_permission_answer(const json& message) {
    auto id = message.find("id");
    if (id == message.end() || !id->is_string() || message.contains("method")) return false;
    if (!message.contains("result") && !message.contains("error")) return false;
    std::string waiter;
    {
      std::lock_guard lock(permissions.mutex);
      auto it = permissions.waiter_by_request.find(id->get_ref<const std::string&>());
      if (it == permissions.waiter_by_request.end()) return false;
      waiter = std::move(it->second);
      permissions.waiter_by_request.erase(it);
    }
    bool allow = false;
    if (auto result = message.find("result"); result != message.end() && result->is_object()) {
      const json outcome = result->value("outcome", json::object());
      allow = outcome.is_object() && string_at(outcome, "outcome") == "selected" &&
              string_at(outcome, "optionId") == "allow_once";
    }
    harness::deliver_ui_waiter_response(*harness.ui_waiters, waiter, permission_answer(allow));
    return true;
  }

  // Puts an approval question to the client; denied at once when the input has ended.
  void ask_permission(const Outbound::Handle& out, const std::string& session_id, const json& part) {
    auto waiter = string_at(part, "requestId");
    if (!waiter) return;
    std::string request_id;
    {
      std::lock_guard lock(permissions.mutex);
      if (!permissions.input_ended) {
        request_id = fmt::format("torvanel-permission-{}", permissions.next++);
        permissions.waiter_by_request.emplace(request_id, *waiter);
      }
    }
    if (request_id.empty()) {
      harness::deliver_ui_waiter_response(*harness.ui_waiters, *waiter, permission_answer(false));
      return;
    }
    const std::string tool = string_at(part, "toolName").value_or("tool");
    const std::string target = string_at(part, "target").value_or("");
    json tool_call = {{"toolCallId", part.contains("callId") ? part["callId"] : json("")},
                      {"title", target.empty() ? tool : fmt::format("{}: {}", tool, target)},
                      {"kind", tool_kind(tool)},
                      {"rawInput", part.contains("input") ? part["input"] : json::object()}};
    json options = json::array({json{{"kind", "allow_once"}, {"name", "Allow once"}, {"optionId", "allow_once"}},
                                json{{"kind", "reject_once"}, {"name", "Reject"}, {"optionId", "reject_once"}}});
    out.push(json{{"id", request_id},
                  {"jsonrpc", "2.0"},
                  {"method", "session/request_permission"},
                  {"params", {{"options", std::move(options)}, {"sessionId", session_id}, {"toolCall", tool_call}}}});
  }

  void cancel(const json& params) {
    auto session_id = string_at(params, "sessionId");
    if (!session_id) return;
    std::vector<CancelToken> stops;
    {
      std::lock_guard lock(table_mutex);
      if (auto it = prompt_stops.find(*session_id); it != prompt_stops.end())
        for (const auto& [_, stop] : it->second) stops.push_back(stop);
    }
    for (const auto& stop : stops) stop.cancel();
    (void)harness::cancel_session_turn(*harness.running_turns, *session_id);
    harness::cancel_child_agents(*harness.subagents, *session_id);
  }

  RpcResult handle(const std::string& method, const json& params);
  RpcResult new_session(const json& params);
  RpcResult set_config_option(const json& params);
  RpcResult prompt(const json& params, const Outbound::Handle& out, const CancelToken& stop);

  // Queues a prompt behind its session's running one, or starts it.
  void enqueue_prompt(QueuedPrompt prompt, const Outbound::Handle& out);
  // Runs one prompt on a worker, answers it, and starts the session's next.
  // `started`: the prompt was the session's next to run when it arrived, so the end of the
  // input lets it finish; one that waited behind another is cancelled then.
  void run_prompt(QueuedPrompt prompt, const Outbound::Handle& out, bool started);
};

RpcResult Server::new_session(const json& params) {
  AcpServerSession session;
  session.session_id = fmt::format("acp-{}", session_ids.fetch_add(1));
  if (auto cwd = string_at(params, "cwd"); cwd && !trim_whitespace(*cwd).empty()) session.cwd = *cwd;
  const json meta = params.is_object() ? params.value("_meta", json()) : json();
  const json* model = nullptr;
  if (meta.is_object() && meta.contains("modelId")) model = &meta["modelId"];
  else if (params.is_object() && params.contains("model")) model = &params["model"];
  session.model_id = model && model->is_string() ? model->get<std::string>() : std::string(kDefaultAcpModel);
  session.provider = string_at(meta, "provider");
  if (meta.is_object() && meta.contains("localSettings"))
    session.local_settings = read_acp_local_settings(meta["localSettings"]);
  session.api_key = string_at(meta, "apiKey");
  json result = {{"configOptions", config_options(session.model_id)}, {"sessionId", session.session_id}};
  log::get(kLogTarget)->info("[acp] session {} opened (model {})", session.session_id, session.model_id);
  std::lock_guard lock(table_mutex);
  std::string id = session.session_id;
  sessions.insert_or_assign(std::move(id), std::move(session));
  return result;
}

RpcResult Server::set_config_option(const json& params) {
  auto session_id = string_at(params, "sessionId");
  if (!session_id) return std::unexpected(invalid("sessionId is required"));
  const std::string config = string_at(params, "configId").value_or("");
  const std::string value = string_at(params, "value").value_or("");
  std::lock_guard lock(table_mutex);
  auto it = sessions.find(*session_id);
  if (it == sessions.end()) return std::unexpected(invalid(fmt::format("Unknown session '{}'", *session_id)));
  AcpServerSession& session = it->second;
  if (config == "mode") {
    session.permission_mode = value == "ask"            ? harness::PermissionMode::Ask
                              : value == "approve-safe" ? harness::PermissionMode::ApproveSafe
                                                        : harness::PermissionMode::Full;
  } else if (config == "model" && !value.empty()) {
    session.model_id = value;
  }
  return json{{"configOptions", config_options(session.model_id)}};
}

harness::HarnessStartTurnRequest turn_request(const AcpServerSession& session) {
  harness::HarnessStartTurnRequest r;
  r.session_id = session.session_id;
  r.model_id = session.model_id;
  r.provider = session.provider;
  r.messages = session.messages;
  if (session.cwd != ".") r.workspace_root = session.cwd;
  r.sandbox_mode = harness::SandboxMode::ReadOnly;
  r.permission_mode = session.permission_mode;
  r.temperature = 0.0f;
  r.local_settings = session.local_settings;
  r.api_key_override = session.api_key;
  return r;
}

// The event sink of one prompt: text, reasoning and tool calls become session updates.
struct AcpPromptSink {
  std::string session_id;
  std::mutex reply_mutex;
  std::string reply_text;
  std::mutex cancelled_mutex;
  bool cancelled = false;
};

void emit_acp_session_update(AcpPromptSink& sink, const Outbound::Handle& out, const json& part) {
  if (!part.is_object()) return;
  auto type = string_at(part, "type");
  if (!type) return;
  auto notify = [&](json update) {
    out.push(json{{"jsonrpc", "2.0"},
                  {"method", "session/update"},
                  {"params", {{"sessionId", sink.session_id}, {"update", std::move(update)}}}});
  };
  if (*type == "text-delta" || *type == "reasoning-delta") {
    auto delta = string_at(part, "delta");
    if (!delta) return;
    if (*type == "text-delta") {
      std::lock_guard lock(sink.reply_mutex);
      sink.reply_text += *delta;
    }
    notify(json{{"content", {{"text", *delta}, {"type", "text"}}},
                {"sessionUpdate", *type == "text-delta" ? "agent_message_chunk" : "agent_thought_chunk"}});
  } else if (*type == "tool-input-available") {
    notify(json{{"rawInput", part.contains("input") ? part["input"] : json::object()},
                {"sessionUpdate", "tool_call"},
                {"title", string_at(part, "toolName").value_or("tool")},
                {"toolCallId", part.contains("toolCallId") ? part["toolCallId"] : json("")}});
  } else if (*type == "session.cancelled") {
    std::lock_guard lock(sink.cancelled_mutex);
    sink.cancelled = true;
  }
}

RpcResult Server::prompt(const json& params, const Outbound::Handle& out, const CancelToken& stop) {
  auto session_id = string_at(params, "sessionId");
  const std::string text = prompt_text_from_params(params);
  if (trim_whitespace(text).empty()) return std::unexpected(invalid("prompt cannot be empty"));
  AcpServerSession copy;
  {
    std::lock_guard lock(table_mutex);
    auto it = sessions.find(*session_id);
    if (it == sessions.end()) return std::unexpected(invalid(fmt::format("Unknown session '{}'", *session_id)));
    it->second.messages.push_back(harness::ChatMessage{.role = "user", .content = text});
    copy = it->second;
  }

  auto sink = std::make_shared<AcpPromptSink>();
  sink->session_id = *session_id;
  harness::TurnSink turn_sink([this, sink, out](const json& part) {
    if (string_at(part, "type") == "tool-approval-request") ask_permission(out, sink->session_id, part);
    else emit_acp_session_update(*sink, out, part);
  });
  Status turn = harness::harness_run_stoppable_turn(turn_request(copy), nullptr, harness, std::move(turn_sink), &stop);
  if (!turn) return std::unexpected(RpcError{-32603, turn.error()});

  std::string reply;
  {
    std::lock_guard lock(sink->reply_mutex);
    reply = sink->reply_text;
  }
  if (!reply.empty()) copy.messages.push_back(harness::ChatMessage{.role = "assistant", .content = std::move(reply)});
  {
    std::lock_guard lock(table_mutex);
    if (auto it = sessions.find(*session_id); it != sessions.end()) it->second.messages = std::move(copy.messages);
  }
  bool cancelled = stop.is_cancelled();
  {
    std::lock_guard lock(sink->cancelled_mutex);
    cancelled = cancelled || sink->cancelled;
  }
  return json{{"stopReason", cancelled ? "cancelled" : "end_turn"}};
}

void Server::enqueue_prompt(QueuedPrompt prompt, const Outbound::Handle& out) {
  std::lock_guard lock(table_mutex);
  PromptQueue& queue = prompt_queues[prompt.session_id];
  if (queue.running) {
    queue.waiting.push_back(std::move(prompt));
    return;
  }
  queue.running = true;
  workers.post([this, prompt = std::move(prompt), out]() mutable { run_prompt(std::move(prompt), out, true); });
}

void Server::run_prompt(QueuedPrompt prompt, const Outbound::Handle& out, bool started) {
  // A prompt that arrives while the session's prompt runs waits for it, then works on the
  // history as that one left it; once the input has ended, one that has not started is not.
  RpcResult result = !started && input_ended.load() ? RpcResult(json{{"stopReason", "cancelled"}})
                                                    : this->prompt(prompt.params, out, prompt.stop);
  {
    std::lock_guard lock(table_mutex);
    if (auto it = prompt_stops.find(prompt.session_id); it != prompt_stops.end()) {
      it->second.erase(prompt.stop_key);
      if (it->second.empty()) prompt_stops.erase(it);
    }
  }
  out.push(result ? success(prompt.id, std::move(*result))
                  : failure(prompt.id, result.error().code, result.error().message));
  std::lock_guard lock(table_mutex);
  auto it = prompt_queues.find(prompt.session_id);
  if (it == prompt_queues.end()) return;
  if (it->second.waiting.empty()) {
    prompt_queues.erase(it);
    return;
  }
  QueuedPrompt next = std::move(it->second.waiting.front());
  it->second.waiting.pop_front();
  workers.post([this, next = std::move(next), out]() mutable { run_prompt(std::move(next), out, false); });
}

RpcResult Server::handle(const std::string& method, const json& params) {
  if (method == "initialize") return acp_initialize_result();
  if (method == "authenticate") return json::object();
  if (method == "session/new") return new_session(params);
  if (method == "session/list") {
    json list = json::array();
    std::lock_guard lock(table_mutex);
    for (const auto& [id, session] : sessions) list.push_back(json{{"cwd", session.cwd}, {"sessionId", id}});
    return json{{"sessions", std::move(list)}};
  }
  if (method == "session/load" || method == "session/resume") {
    auto session_id = string_at(params, "sessionId");
    if (!session_id) return std::unexpected(invalid("sessionId is required"));
    std::lock_guard lock(table_mutex);
    if (!sessions.contains(*session_id))
      return std::unexpected(invalid(fmt::format("Session '{}' not found", *session_id)));
    return json{{"sessionId", *session_id}};
  }
  if (method == "session/close") {
    auto session_id = string_at(params, "sessionId");
    if (!session_id) return std::unexpected(invalid("sessionId is required"));
    (void)harness::cancel_session_turn(*harness.running_turns, *session_id);
    std::lock_guard lock(table_mutex);
    sessions.erase(*session_id);
    return json::object();
  }
  if (method == "session/prompt") return std::unexpected(invalid("sessionId is required"));
  if (method == "session/set_config_option") return set_config_option(params);
  return std::unexpected(RpcError{-32601, fmt::format("Method not found: {}", method)});
}

// ---- Reading the input ---------------------------------------------------------------------

void serve_line(Server& server, const Outbound::Handle& out, std::string_view raw) {
  // A line that is not UTF-8 is answered like broken JSON, and reading goes on.
  const bool utf8 = is_valid_utf8(raw);
  std::string_view line = utf8 ? trim_whitespace(raw) : raw;
  if (utf8 && line.empty()) return;
  json value = utf8 ? json::parse(line, nullptr, false) : json(json::value_t::discarded);
  if (value.is_discarded()) {
    out.push(failure(nullptr, -32700, "Parse error"));
    return;
  }
  // A batch is not served: one error for the whole array.
  if (value.is_array()) {
    out.push(failure(nullptr, -32600, "Invalid Request"));
    return;
  }
  std::optional<json> id;
  std::string method;
  json params = json::object();
  if (value.is_object()) {
    if (auto it = value.find("id"); it != value.end()) id = *it;
    method = string_at(value, "method").value_or("");
    if (auto it = value.find("params"); it != value.end()) params = *it;
    if (server.take_permission_answer(value)) return;
    // A response to an id we never sent is dropped: answering it could bounce between two
    // programs for ever.
    if (method.empty() && !value.contains("method") && (value.contains("result") || value.contains("error"))) return;
  }
  if (method == "session/cancel" || method == "notifications/cancelled") {
    server.cancel(params);
    if (id) out.push(success(*id, json::object()));
    return;
  }
  if (!id) return;

  // A prompt takes its place in its session's queue and registers its stop signal here, before
  // it starts: prompts run in the order they came, and a cancel right behind one still reaches
  // it. Every other request is answered here, at once.
  if (method == "session/prompt") {
    if (auto session_id = string_at(params, "sessionId")) {
      QueuedPrompt prompt{.id = std::move(*id), .params = std::move(params), .session_id = *session_id};
      {
        std::lock_guard lock(server.table_mutex);
        prompt.stop_key = server.next_prompt++;
        server.prompt_stops[prompt.session_id].emplace(prompt.stop_key, prompt.stop);
      }
      server.enqueue_prompt(std::move(prompt), out);
      return;
    }
  }
  RpcResult result = server.handle(method, params);
  out.push(result ? success(*id, std::move(*result)) : failure(*id, result.error().code, result.error().message));
}

}  // namespace

json acp_initialize_result() {
  return json{{"agentCapabilities",
               {{"loadSession", true}, {"promptCapabilities", {{"embeddedContext", true}, {"image", true}}}}},
              {"agentInfo", {{"name", kAcpAgentName}, {"title", kAcpAgentTitle}, {"version", kAcpAgentVersion}}},
              {"authMethods", json::array()},
              {"protocolVersion", 1}};
}

std::string prompt_text_from_params(const json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("prompt");
  if (it == params.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& block : *it) {
    auto text = string_at(block, "text");
    if (!text) continue;
    if (!first) out.push_back('\n');
    out += *text;
    first = false;
  }
  return out;
}

harness::LocalProviderSettings read_acp_local_settings(const json& value) {
  if (!value.is_object()) return {};
  auto read = jsonread::read<harness::LocalProviderSettings>(value);
  return read ? std::move(*read) : harness::LocalProviderSettings{};
}

int run_acp_server(int in_fd, int out_fd) {
  auto queue = std::make_shared<Outbound>();
  auto server = std::make_unique<Server>(queue);
  std::jthread writer;
  {
    Outbound::Handle reader_handle(queue);
    writer =
        threads::start("torvanel-acp-writer", [queue, out_fd](std::stop_token) { acp_stdout_writer(*queue, out_fd); });
    std::string pending;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(in_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        serve_line(*server, reader_handle, std::string_view(pending).substr(start, nl - start));
      pending.erase(0, start);
    }
    if (!pending.empty()) serve_line(*server, reader_handle, pending);
    // Nobody is left to answer a question: every waiting one, and every later one, is denied;
    // the prompts that have not started are answered cancelled, the running ones finish.
    server->input_ended.store(true);
    server->deny_all_questions();
  }
  server->workers.stop_and_join();
  writer.join();
  return 0;
}

}  // namespace torvanel::acp
