/*
 * Carries out one MCP session from the client's side, over a stdio peer or an HTTP worker. Each
 * request takes a fresh id and then splits by transport: a stdio request waits in the pending
 * replies until the reader thread routes its response there, while an HTTP request waits on a
 * one-shot reply posted along with it. The reader must therefore run before a stdio handshake
 * begins. Failed requests pass through one error text, which adds a stdio server's state.
 */
#include "modules/mcp/client/client.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/threads.hpp"
#include "modules/mcp/http/http_transport.hpp"

namespace torvanel::mcp {

namespace {

auto client_log() { return log::get(kClientLogTarget); }

std::chrono::milliseconds seconds_ms(std::uint64_t secs) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(secs));
}

// The one-shot reply ties the answer to this request, so no id is looked up here. The wait comes
// from the limits and not from the caller: with the defaults, an initialize that asks for 30 s
// still waits up to 60 s over HTTP.
Result<json> http_request(McpClient& client, McpHttpTransport& transport, std::string_view method, json request) {
  auto [reply, waiter] = make_one_shot<Result<json>>();
  if (!transport.post(HttpRequestMessage{std::move(request), std::move(reply)}))
    return fail(mcp_error_text(client, method, "MCP HTTP transport closed"));
  const auto wait = client.limits().http_wait_secs;
  auto answer = waiter.wait_for(seconds_ms(wait));
  // Two layers can fail: the outer one is empty when the wait gave no reply, the inner one holds
  // the error the transport replied with.
  if (!answer) return fail(mcp_error_text(client, method, fmt::format("MCP HTTP request timed out after {}s", wait)));
  if (!*answer) return fail(mcp_error_text(client, method, answer->error()));
  json& value = **answer;
  // A reply that is not an object counts as success with null, as does an object with neither
  // member. The error is looked up first, so it wins over a result beside it.
  if (!value.is_object()) return json(nullptr);
  if (auto error = value.find("error"); error != value.end())
    return fail(mcp_error_text(client, method, rpc_error_text(*error)));
  auto result = value.find("result");
  return result != value.end() ? std::move(*result) : json(nullptr);
}

Result<json> stdio_request(McpClient& client, StdioPeer& peer, std::string_view method, std::uint64_t id,
                           const json& request, std::uint64_t timeout_secs) {
  auto outcome = rpc::call(
      client.pending(), id, request, [&peer](const json& message) { return send_peer_message(peer, message); },
      seconds_ms(timeout_secs));
  if (outcome) return std::move(*outcome);
  switch (outcome.error().kind) {
    case rpc::CallFailure::Kind::WriteFailed:
      return fail(mcp_error_text(client, method, fmt::format("write failed: {}", outcome.error().text)));
    case rpc::CallFailure::Kind::TimedOut:
      return fail(mcp_error_text(client, method, fmt::format("timed out after {}s", timeout_secs)));
    // The text already says what went wrong, so it is used below without a prefix.
    case rpc::CallFailure::Kind::Answered: break;
  }
  return fail(mcp_error_text(client, method, outcome.error().text));
}

// Arguments are not quoted, so the line serves as a label and cannot be split back: "srv" with the
// single argument "a b" reads the same as "srv" with "a" and "b".
std::string join_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& arg : args) {
    line += ' ';
    line += arg;
  }
  return line;
}

}  // namespace

McpClient::McpClient(Transport transport, std::string label, McpLimits limits)
    : transport_(std::move(transport)), label_(std::move(label)), limits_(limits) {}

McpClient::~McpClient() {
  // The transport goes first: its end ends the reader's stream.
  transport_ = std::shared_ptr<StdioPeer>();
  // No reader was ever started on this client, so there is nothing to join.
  if (!reader_.joinable()) return;
  // The last reference may be let go on the reader thread itself; a join there would be a thread
  // waiting for its own end.
  if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
  else reader_.join();
}

std::string_view McpClient::kind() const {
  return std::holds_alternative<std::shared_ptr<StdioPeer>>(transport_) ? "stdio" : "http";
}

std::optional<json> McpClient::server_info() const {
  std::lock_guard lock(server_info_mutex_);
  return server_info_;
}

std::optional<std::string> McpClient::protocol_version() const {
  std::lock_guard lock(protocol_version_mutex_);
  return protocol_version_;
}

// The pointer is borrowed from the client and must not outlive it. Callers treat null as meaning
// HTTP and then use http_transport() unchecked.
StdioPeer* McpClient::stdio_peer() const {
  auto* peer = std::get_if<std::shared_ptr<StdioPeer>>(&transport_);
  return peer ? peer->get() : nullptr;
}

McpHttpTransport* McpClient::http_transport() const {
  auto* http = std::get_if<std::unique_ptr<McpHttpTransport>>(&transport_);
  return http ? http->get() : nullptr;
}

void McpClient::start_reader(ChannelReceiver<json> incoming) {
  // Held weakly, because the client owns the reader thread: a strong reference in it would keep
  // the client from being destroyed. shared_from_this also means a shared_ptr must already own the
  // client, so the constructor cannot start the reader.
  std::weak_ptr<rpc::ReaderOwner> owner = std::static_pointer_cast<rpc::ReaderOwner>(shared_from_this());
  reader_ = threads::start("torvanel-mcp-client", [incoming = std::move(incoming), owner](std::stop_token) mutable {
    rpc::read_messages(incoming, owner, rpc::kMcpDialect);
  });
}

void McpClient::on_request(const json& id, const std::string& method, const json&) {
  client_log()->debug("mcp: replying method-not-found to server request {}", method);
  (void)mcp_client_notify(*this, rpc::refusal_message(id, method, rpc::kMcpDialect));
}

void McpClient::on_notification(const std::string& method, const json&) {
  client_log()->debug("mcp: server notification {}", method);
  // Only noted, not listed again here: over stdio this thread routes the responses, so a request
  // made from it would wait for an answer it could not deliver.
  if (method == "notifications/tools/list_changed") tools_changed_ = true;
}

std::optional<std::string> McpClient::stream_end_text() {
  StdioPeer* peer = stdio_peer();
  if (!peer) return std::nullopt;
  // Must come before the text is built, since mcp_error_text takes the exit state and the stderr
  // lines as they are at that moment.
  settle_peer(*peer, limits_.exit_settle);
  return mcp_error_text(*this, "<stream>", "server closed stdout");
}

std::shared_ptr<McpClient> make_stdio_client(SpawnedPeer spawned, std::string label, const McpLimits& limits) {
  auto client = std::make_shared<McpClient>(McpClient::Transport(std::move(spawned.peer)), std::move(label), limits);
  client->start_reader(std::move(spawned.incoming));
  return client;
}

Result<std::shared_ptr<McpClient>> mcp_stdio_connect(const std::string& program, const std::vector<std::string>& args,
                                                     const std::map<std::string, std::string>& env,
                                                     const std::optional<std::string>& cwd, const McpLimits& limits) {
  auto spawned = TRY(spawn_stdio_peer(program, args, env, cwd, limits.peer));
  return make_stdio_client(std::move(spawned), join_command_line(program, args), limits);
}

// For example, "timed out after 60s" on tools/list from a server that has since exited gives "MCP
// `tools/list` failed: timed out after 60s; server process exited", then the stderr lines if there
// are some.
std::string mcp_error_text(McpClient& client, std::string_view method, std::string_view message) {
  std::string text = fmt::format("MCP `{}` failed: {}", method, message);
  StdioPeer* peer = client.stdio_peer();
  if (!peer) return text;
  if (peer_has_exited(*peer)) text += "; server process exited";
  auto tail = mcp_stderr_tail(*peer);
  if (!tail.empty()) {
    text += "\n; stderr: ";
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (i) text += " | ";
      text += tail[i];
    }
  }
  return text;
}

Result<json> mcp_client_request(McpClient& client, std::string_view method, json params, std::uint64_t timeout_secs) {
  const std::uint64_t id = client.take_id();
  json request = rpc::request_message(id, method, std::move(params));
  if (StdioPeer* peer = client.stdio_peer()) return stdio_request(client, *peer, method, id, request, timeout_secs);
  return http_request(client, *client.http_transport(), method, std::move(request));
}

// Over HTTP this blocks without a time limit until the worker replies; an empty answer means the
// reply was dropped unsent.
Status mcp_client_notify(McpClient& client, const json& message) {
  if (StdioPeer* peer = client.stdio_peer()) return send_peer_message(*peer, message);
  auto [reply, waiter] = make_one_shot<Status>();
  if (!client.http_transport()->post(HttpNotifyMessage{message, std::move(reply)}))
    return fail("MCP HTTP transport closed");
  auto answer = waiter.wait();
  if (!answer) return fail("MCP HTTP worker terminated unexpectedly");
  return *answer;
}

Result<json> mcp_client_list_tools(McpClient& client) {
  // Cleared before the first page is asked for: an announcement that comes while the pages
  // are read stays noted, so the next listing reads the list again. A failed listing puts
  // back the note it took.
  const bool noted = client.tools_changed_.exchange(false);
  json tools = json::array();
  std::optional<std::string> cursor;
  // Reaching the page limit is no failure: a server that keeps handing out cursors is cut off
  // after 50 pages by default, and the tools gathered so far are returned.
  for (std::size_t page = 0; page < client.limits_.max_tool_pages; ++page) {
    json params = cursor ? json{{"cursor", *cursor}} : json::object();
    auto answered = mcp_client_request(client, "tools/list", std::move(params), client.limits_.request_timeout_secs);
    if (!answered) {
      // Only ever sets the flag, so an announcement that arrived during the listing is not lost.
      if (noted) client.tools_changed_ = true;
      return fail(std::move(answered.error()));
    }
    json result = std::move(*answered);
    if (!result.is_object()) break;
    if (auto list = result.find("tools"); list != result.end() && list->is_array())
      for (auto& tool : *list) tools.push_back(std::move(tool));
    auto next = result.find("nextCursor");
    // A missing, non-string or empty cursor marks the last page.
    if (next == result.end() || !next->is_string() || next->get_ref<const std::string&>().empty()) break;
    cursor = next->get<std::string>();
  }
  return json{{"tools", std::move(tools)}};
}

// A failure in initialize, the initialized notification or the tool listing ends the start with
// that error.
Result<McpStartResult> mcp_client_start(McpClient& client) {
  json params = {{"protocolVersion", kMcpProtocolVersion},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}}};
  McpStartResult started;
  started.initialize =
      TRY(mcp_client_request(client, "initialize", std::move(params), client.limits_.initialize_timeout_secs));
  // Sent between the initialize answer and the first listing, as the protocol wants it before
  // normal requests.
  TRY_STATUS(mcp_client_notify(
      client, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}}));
  if (started.initialize.is_object()) {
    if (auto info = started.initialize.find("serverInfo"); info != started.initialize.end()) {
      std::lock_guard lock(client.server_info_mutex_);
      client.server_info_ = *info;
    }
    if (auto version = started.initialize.find("protocolVersion");
        version != started.initialize.end() && version->is_string()) {
      std::lock_guard lock(client.protocol_version_mutex_);
      client.protocol_version_ = version->get<std::string>();
    }
  }
  json listed = TRY(mcp_client_list_tools(client));
  started.tools = std::move(listed["tools"]);
  // Any failure or unexpected shape becomes an empty array, as servers need not offer these lists.
  // A silent stdio server still costs the full time-out for each, 120 s for both by default.
  auto list_of = [&](std::string_view method, std::string_view member) {
    auto result = mcp_client_request(client, method, json::object(), client.limits_.request_timeout_secs);
    if (result && result->is_object())
      if (auto list = result->find(member); list != result->end() && list->is_array()) return std::move(*list);
    return json::array();
  };
  started.resources = list_of("resources/list", "resources");
  started.prompts = list_of("prompts/list", "prompts");
  return started;
}

// The transport object stays in place, so later error texts can still read a stdio server's exit
// and stderr; the destructor drops it and ends the reader.
void mcp_transport_close(McpClient& client) {
  if (StdioPeer* peer = client.stdio_peer()) {
    terminate_peer(*peer);
    return;
  }
  (void)client.http_transport()->post(HttpCloseMessage{});
}

}  // namespace torvanel::mcp
