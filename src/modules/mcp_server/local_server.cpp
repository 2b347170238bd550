#include "modules/mcp_server/local_server.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "core/listen_limits.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/mcp_server/request.hpp"

namespace torvanel::mcp {

namespace {

using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using IoStrand = asio::strand<asio::io_context::executor_type>;

auto server_log() { return log::get("torvanel_lib::modules::mcp::server"); }

// What every connection of one server reads; never changed after the start.
struct ServerShared {
  std::string token;
  std::optional<std::string> workspace_root;
  harness::HarnessState harness;
  std::shared_ptr<const LocalMcpServerOptions> options;
};

// The accept loop's listener and its back-off timer, used only on its strand. `listening`
// turns false when the loop ends, however it ends.
struct ServerTask {
  IoStrand strand;
  tcp::acceptor acceptor;
  asio::steady_timer backoff;
  std::shared_ptr<const ServerShared> shared;
  ConnectionSlots slots;
  std::shared_ptr<std::atomic<bool>> listening = std::make_shared<std::atomic<bool>>(true);

  ServerTask(asio::io_context& io, std::size_t cap)
      : strand(asio::make_strand(io)), acceptor(strand), backoff(strand), slots(cap) {}
};

// One connection: its socket, the request's deadline, the read buffer and its place under
// the server's cap, all on the connection's strand.
struct Connection {
  tcp::socket socket;
  asio::steady_timer deadline;
  std::shared_ptr<const ServerShared> shared;
  ConnectionSlots::Slot slot;
  std::array<char, kLocalMcpReadBuffer> buffer{};
  std::size_t start = 0;
  std::size_t end = 0;

  Connection(tcp::socket s, std::shared_ptr<const ServerShared> sh, ConnectionSlots::Slot place)
      : socket(std::move(s)), deadline(socket.get_executor()), shared(std::move(sh)), slot(std::move(place)) {}
};

enum class LineStatus { Line, End, Fail };
struct ReadLine {
  LineStatus status = LineStatus::Fail;
  std::string text;
};

// The bytes up to and including the next line feed (or what came before the stream ended),
// through the read buffer. End: the stream ended before any byte. Fail: a read error, or a
// line longer than the limit.
awaitable<ReadLine> read_line(Connection& c) {
  ReadLine out;
  for (;;) {
    const char* from = c.buffer.data() + c.start;
    const std::size_t held = c.end - c.start;
    const void* lf = std::memchr(from, '\n', held);
    const std::size_t take = lf ? static_cast<const char*>(lf) - from + 1 : held;
    out.text.append(from, take);
    c.start += take;
    // The CR LF ending does not count against the limit.
    const std::size_t body = out.text.size() - (lf ? 1 : 0);
    if (body > kLocalMcpMaxLine + 1 || (lf && line_too_long(out.text))) co_return ReadLine{LineStatus::Fail, {}};
    if (lf) {
      out.status = LineStatus::Line;
      co_return out;
    }
    error_code ec;
    const std::size_t n = co_await c.socket.async_read_some(asio::buffer(c.buffer), redirect_error(use_awaitable, ec));
    c.start = 0;
    c.end = n;
    if (ec == asio::error::eof || (!ec && n == 0)) {
      out.status = out.text.empty() ? LineStatus::End : LineStatus::Line;
      co_return out;
    }
    if (ec) co_return ReadLine{LineStatus::Fail, {}};
  }
}

// Exactly `length` bytes: first what the buffer holds, then from the stream; false when the
// stream ends first. Nothing after the body is read. The body grows as its bytes arrive: a
// declared length costs nothing until it is sent.
awaitable<bool> read_body(Connection& c, std::string& body, std::size_t length) {
  const std::size_t held = std::min(length, c.end - c.start);
  body.assign(c.buffer.data() + c.start, held);
  c.start += held;
  while (body.size() < length) {
    error_code ec;
    const std::size_t n = co_await c.socket.async_read_some(
        asio::buffer(c.buffer.data(), std::min(c.buffer.size(), length - body.size())),
        redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    body.append(c.buffer.data(), n);
  }
  co_return true;
}

// The tool call through the gate with the server's context: the server's session and root,
// no turn, bot or application, read-only, approve-safe, no prompts, fresh per-call tables.
harness::ToolExecutionResult run_gate(const ToolRun& run, const ServerShared& shared) {
  try {
    harness::ToolCallContext ctx;
    ctx.session_id = std::string(kLocalMcpSessionId);
    ctx.workspace_root = shared.workspace_root;
    ctx.sandbox_mode = harness::SandboxMode::ReadOnly;
    ctx.permission_mode = harness::PermissionMode::ApproveSafe;
    ctx.approvals_enforced = false;
    ctx.harness = shared.harness;
    static const harness::ToolGateSeams kProductGate;
    const auto& seams = shared.options ? shared.options->seams : kProductGate;
    return harness::execute_tool_call("mcp_call", run.name, run.arguments, ctx, seams);
  } catch (const std::exception& e) {
    return harness::tool_failure(e.what());
  }
}

awaitable<harness::ToolExecutionResult> gate_on_pool(ToolRun run, std::shared_ptr<const ServerShared> shared) {
  co_return run_gate(run, *shared);
}

awaitable<void> write_answer(Connection& c, const std::string& answer) {
  error_code ec;
  co_await asio::async_write(c.socket, asio::buffer(answer), redirect_error(use_awaitable, ec));
  c.socket.shutdown(tcp::socket::shutdown_both, ec);
  c.socket.close(ec);
}

// Reads the head; none when the connection is to be closed without an answer.
awaitable<std::optional<RequestHead>> read_head(Connection& c) {
  auto line = co_await read_line(c);
  if (line.status != LineStatus::Line || !is_valid_utf8(line.text)) co_return std::nullopt;
  RequestHead head = parse_request_line(line.text);
  for (std::size_t count = 0;;) {
    auto header = co_await read_line(c);
    if (header.status == LineStatus::End) break;
    if (header.status == LineStatus::Fail || !is_valid_utf8(header.text)) co_return std::nullopt;
    if (is_blank_line(header.text)) break;
    if (++count > kLocalMcpMaxHeaderLines) co_return std::nullopt;
    apply_header_line(head, header.text);
  }
  co_return head;
}

awaitable<void> serve_connection(std::shared_ptr<Connection> c) {
  // One deadline for the whole request, head and body, from the connection on.
  c->deadline.expires_after(c->shared->options ? c->shared->options->request_time : kLocalMcpRequestTime);
  c->deadline.async_wait([c](const error_code& ec) {
    if (ec) return;
    error_code ignored;
    c->socket.close(ignored);
  });
  auto head = co_await read_head(*c);
  if (!head) co_return;
  if (auto refused = guard_request(*head, c->shared->token)) {
    c->deadline.cancel();
    co_await write_answer(*c, *refused);
    co_return;
  }
  std::string body;
  const bool whole = co_await read_body(*c, body, static_cast<std::size_t>(head->content_length));
  c->deadline.cancel();
  if (!whole) co_return;
  auto step = dispatch_message(body, c->shared->workspace_root.has_value());
  std::string answer;
  if (step.tool) {
    auto outcome = co_await asio::co_spawn(Runtime::shared().blocking_pool().get_executor(),
                                           gate_on_pool(std::move(*step.tool), c->shared), use_awaitable);
    answer = tool_call_answer(step.id, outcome);
  } else {
    answer = std::move(step.answer);
  }
  co_await write_answer(*c, answer);
}

// Accepts until the server stops. A shortage of descriptors or buffers, or a connection gone
// before it was taken, passes: the loop waits a little and accepts again. Past the cap the
// newest connection is answered 503 and closed.
awaitable<void> accept_loop(std::shared_ptr<ServerTask> task) {
  auto& io = Runtime::shared().io();
  AcceptBackoff backoff;
  for (;;) {
    error_code ec;
    auto connection_strand = asio::make_strand(io);
    tcp::socket socket = co_await task->acceptor.async_accept(asio::any_io_executor(connection_strand),
                                                              redirect_error(use_awaitable, ec));
    if (!task->acceptor.is_open()) break;
    if (ec) {
      if (!accept_error_is_transient(ec.value())) {
        server_log()->warn("[mcp] the local server stopped accepting: {}", os_error_text(ec.value()));
        break;
      }
      task->backoff.expires_after(backoff.next());
      co_await task->backoff.async_wait(redirect_error(use_awaitable, ec));
      continue;
    }
    backoff.reset();
    auto slot = task->slots.take();
    if (!slot) {
      refuse_connection(socket.release(ec), busy_answer());
      continue;
    }
    auto c = std::make_shared<Connection>(std::move(socket), task->shared, std::move(*slot));
    asio::co_spawn(
        connection_strand,
        [c]() -> awaitable<void> {
          try {
            co_await serve_connection(c);
          } catch (const std::exception& e) {
            server_log()->warn("[mcp] a local server connection failed: {}", e.what());
          }
        },
        asio::detached);
  }
  task->listening->store(false);
  error_code ignored;
  task->acceptor.close(ignored);
}

// Closes the listener on its strand; waits for the close unless on a run-time thread.
void abort_task(const std::shared_ptr<ServerTask>& task) {
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(task->strand, [task, closed] {
    error_code ignored;
    task->acceptor.cancel(ignored);
    task->acceptor.close(ignored);
    task->backoff.cancel();
    closed->set_value();
  });
  if (Runtime::shared().io().get_executor().running_in_this_thread()) return;
  done.wait_for(std::chrono::seconds(5));
}

bool is_listening(const LocalMcpServer& record) { return !record.listening || record.listening(); }

ordered_json not_running() {
  ordered_json out = ordered_json::object();
  out["running"] = false;
  return out;
}

ordered_json status_of(const LocalMcpServer& record) {
  if (!is_listening(record)) return not_running();
  ordered_json out = ordered_json::object();
  out["running"] = true;
  out["url"] = record.url;
  out["token"] = record.token;
  out["port"] = record.port;
  if (record.workspace_root) out["workspaceRoot"] = *record.workspace_root;
  return out;
}

}  // namespace

std::string new_local_mcp_token() { return std::string(kLocalMcpTokenPrefix) + random_hex(8) + "_" + random_hex(8); }

ordered_json local_mcp_server_status(McpRegistry& registry) {
  std::lock_guard lock(registry.local_server.mutex);
  if (registry.local_server.record) return status_of(*registry.local_server.record);
  return not_running();
}

void stop_local_mcp_server(McpRegistry& registry) {
  std::optional<LocalMcpServer> record;
  {
    std::lock_guard lock(registry.local_server.mutex);
    record.swap(registry.local_server.record);
  }
  if (record && record->abort) record->abort();
}

Result<ordered_json> start_local_mcp_server(McpRegistry& registry, const std::optional<std::string>& workspace_root,
                                            const harness::HarnessState& harness,
                                            std::shared_ptr<const LocalMcpServerOptions> options) {
  std::lock_guard starting(registry.local_server.starting);
  {
    std::lock_guard lock(registry.local_server.mutex);
    // A server whose accept loop has ended is replaced like one for another root.
    const auto& running = registry.local_server.record;
    if (running && running->workspace_root == workspace_root && is_listening(*running)) return status_of(*running);
  }
  stop_local_mcp_server(registry);

  const std::size_t cap = options && options->max_connections ? options->max_connections : listener_connection_cap();
  auto task = std::make_shared<ServerTask>(Runtime::shared().io(), cap);
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  task->acceptor.open(endpoint.protocol(), ec);
  if (!ec) task->acceptor.bind(endpoint, ec);
  if (!ec) task->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    task->acceptor.close(ignored);
    return fail(fmt::format("Failed to bind local MCP server: {}", os_error_text(ec.value())));
  }
  const auto bound = task->acceptor.local_endpoint(ec);
  if (ec) {
    error_code ignored;
    task->acceptor.close(ignored);
    return fail(fmt::format("Failed to read bound port: {}", os_error_text(ec.value())));
  }

  LocalMcpServer record;
  record.port = bound.port();
  record.url = fmt::format("http://127.0.0.1:{}/mcp", record.port);
  record.token = new_local_mcp_token();
  record.workspace_root = workspace_root;
  auto shared = std::make_shared<ServerShared>();
  shared->token = record.token;
  shared->workspace_root = workspace_root;
  shared->harness = harness;
  shared->options = std::move(options);
  task->shared = std::move(shared);
  record.abort = [task] { abort_task(task); };
  record.listening = [listening = task->listening] { return listening->load(); };
  asio::co_spawn(task->strand, accept_loop(task), asio::detached);
  // The token is handed out only in status replies, never logged.
  server_log()->info("[mcp] local server listening on 127.0.0.1:{}", record.port);

  auto status = status_of(record);
  {
    std::lock_guard lock(registry.local_server.mutex);
    registry.local_server.record = std::move(record);
  }
  return status;
}

}  // namespace torvanel::mcp
