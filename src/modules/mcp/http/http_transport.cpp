#include "modules/mcp/http/http_transport.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/mcp/transport/jsonrpc.hpp"
#include "modules/net/url.hpp"

namespace torvanel::mcp {

namespace {

auto http_log() { return log::get("torvanel_lib::modules::mcp::http"); }

bool is_success(int status) { return status >= 200 && status <= 299; }

std::optional<std::uint64_t> expected_id_of(const json& request) {
  if (!request.is_object()) return std::nullopt;
  auto id = request.find("id");
  if (id == request.end()) return std::nullopt;
  return rpc::counting_id(*id);
}

bool answers(const json& element, std::optional<std::uint64_t> expected_id) {
  if (!element.is_object()) return !expected_id;
  auto id = element.find("id");
  std::optional<std::uint64_t> counting = id != element.end() ? rpc::counting_id(*id) : std::nullopt;
  if (expected_id) return counting == expected_id;
  return !counting;
}

bool has_method(const json& element) { return element.is_object() && element.contains("method"); }

// What the worker alone owns.
struct Worker {
  std::string url;
  std::map<std::string, std::string> headers;
  bool allow_private = false;
  std::optional<std::string> session_id;
  ChannelSender<json> forward;

  Result<std::unique_ptr<http::Response>> send(std::string_view method, const net::HeaderList& list,
                                               std::optional<std::string> body) const {
    return net::send_safe_request(method, url, list, body, allow_private, net::Resend::OnlyWhenNothingSent);
  }

  Result<std::unique_ptr<http::Response>> post(const json& message) const {
    return send("POST", build_post_headers(headers, session_id, kMcpProtocolVersion), dump_json(message));
  }

  static Result<std::string> read_body(http::Response& response) {
    auto body = response.read_all(kMaxHttpReplyBytes);
    if (!body) return fail(fmt::format("Failed reading MCP HTTP body: {}", net::transport_error_text(body.error())));
    return utf8_lossy(*body);
  }

  Result<json> request(const json& message) {
    auto expected = expected_id_of(message);
    auto response = TRY(post(message));
    if (auto sid = response->header("mcp-session-id"); sid && is_visible_ascii(*sid)) {
      auto trimmed = trim_whitespace(*sid);
      if (!trimmed.empty()) session_id = std::string(trimmed);
    }
    std::string content_type;
    if (auto ct = response->header("content-type"); ct && is_visible_ascii(*ct)) content_type = ascii_lower(*ct);
    std::string body = TRY(read_body(*response));
    if (!is_success(response->status())) return fail(fmt::format("HTTP {}: {}", response->status(), body));
    auto pass_on = [this](json pushed) { forward.send(std::move(pushed)); };
    if (content_type.find("text/event-stream") != std::string::npos || body.starts_with("event:") ||
        body.starts_with("data:"))
      return read_sse_reply(body, expected, pass_on);
    return read_json_reply(body, expected, pass_on);
  }

  Status notify(const json& message) {
    auto response = TRY(post(message));
    if (is_success(response->status())) return ok();
    std::string body = TRY(read_body(*response));
    return fail(fmt::format("HTTP {}: {}", response->status(), body));
  }

  void close() {
    if (!session_id) return;
    net::HeaderList list = build_post_headers(headers, session_id, std::nullopt);
    std::erase_if(list, [](const auto& h) { return h.first == "accept"; });
    (void)send("DELETE", list, std::nullopt);
  }

  void run(ChannelReceiver<HttpWorkerMessage>& inbox) {
    while (auto message = inbox.recv()) {
      if (auto* req = std::get_if<HttpRequestMessage>(&*message)) {
        // Nobody waits for it any more: sending it now would run what was reported as failed.
        if (!req->reply.begin()) {
          http_log()->debug("mcp: dropping a request whose caller stopped waiting");
          continue;
        }
        req->reply.send(request(req->request));
      } else if (auto* note = std::get_if<HttpNotifyMessage>(&*message)) {
        if (!note->reply.begin()) continue;
        note->reply.send(notify(note->message));
      } else {
        close();
        return;
      }
    }
  }
};

}  // namespace

net::HeaderList build_post_headers(const std::map<std::string, std::string>& configured,
                                   const std::optional<std::string>& session_id,
                                   const std::optional<std::string_view>& protocol_version) {
  net::HeaderList list;
  auto set = [&](std::string name, std::string value) {
    if (!net::is_caller_settable_header(name)) return;
    for (auto& [n, v] : list)
      if (n == name) {
        v = std::move(value);
        return;
      }
    list.emplace_back(std::move(name), std::move(value));
  };
  for (const auto& [name, value] : configured) set(ascii_lower(name), value);
  set("content-type", "application/json");
  set("accept", std::string(kAcceptedReplyTypes));
  if (session_id) set("mcp-session-id", *session_id);
  if (protocol_version) set("mcp-protocol-version", std::string(*protocol_version));
  return list;
}

Result<json> read_json_reply(std::string_view body, std::optional<std::uint64_t> expected_id,
                             const std::function<void(json)>& forward) {
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("Invalid MCP JSON response: {}", parsed.error()));
  if (!parsed->is_array()) return std::move(*parsed);
  for (auto& element : *parsed) {
    if (answers(element, expected_id)) return std::move(element);
    if (has_method(element)) forward(std::move(element));
  }
  return fail("MCP batch response missing matching request id");
}

Result<json> read_sse_reply(std::string_view body, std::optional<std::uint64_t> expected_id,
                            const std::function<void(json)>& forward) {
  std::optional<json> reply;
  std::vector<std::string_view> data;
  auto dispatch = [&] {
    if (data.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) joined += '\n';
      joined += data[i];
    }
    data.clear();
    auto text = trim_whitespace(joined);
    if (text.empty() || text == "[DONE]") return;
    auto value = parse_json(text);
    if (!value || !value->is_object()) return;
    bool is_reply = false;
    if (expected_id) {
      auto id = value->find("id");
      is_reply = id != value->end() && rpc::counting_id(*id) == expected_id;
    } else {
      is_reply = value->contains("result") || value->contains("error");
    }
    if (is_reply) reply = std::move(*value);
    else if (value->contains("method")) forward(std::move(*value));
  };
  std::size_t start = 0;
  while (start <= body.size()) {
    auto nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) dispatch();
    else if (line.starts_with("data:")) data.push_back(trim_start_whitespace(line.substr(5)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  dispatch();
  if (!reply) return fail("MCP SSE stream ended without matching JSON-RPC response");
  return std::move(*reply);
}

McpHttpTransport::McpHttpTransport(ChannelSender<HttpWorkerMessage> to_worker,
                                   std::shared_ptr<http::Interruption> interruption, std::jthread worker)
    : to_worker_(std::move(to_worker)), interruption_(std::move(interruption)), worker_(std::move(worker)) {}

McpHttpTransport::~McpHttpTransport() {
  to_worker_.reset();
  interruption_->set_deadline(std::chrono::steady_clock::now() + kHttpCloseGrace);
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
  else worker_.join();
}

bool McpHttpTransport::post(HttpWorkerMessage message) { return to_worker_.send(std::move(message)); }

Result<std::shared_ptr<McpClient>> mcp_http_connect(std::string_view url,
                                                    const std::map<std::string, std::string>& headers,
                                                    bool allow_private, const McpLimits& limits) {
  std::string trimmed(trim_whitespace(url));
  if (trimmed.empty()) return fail("MCP HTTP URL cannot be empty");
  auto parsed = net::parse_url(trimmed);
  if (!parsed) return fail(fmt::format("Invalid MCP HTTP URL '{}': {}", trimmed, parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("Invalid MCP HTTP scheme '{}': must be http or https", parsed->scheme));

  auto [to_worker, inbox] = make_channel<HttpWorkerMessage>();
  auto [forward, forwarded] = make_channel<json>();
  auto interruption = std::make_shared<http::Interruption>();
  Worker state{trimmed, headers, allow_private || is_private_network_url(trimmed), std::nullopt, std::move(forward)};
  std::jthread thread;
  try {
    thread = threads::start("torvanel-mcp-http", [state = std::move(state), inbox = std::move(inbox),
                                                  interruption](std::stop_token) mutable {
      http::ScopedInterruption bound(interruption);
      state.run(inbox);
    });
  } catch (const std::system_error& e) {
    return fail(fmt::format("Failed to spawn MCP HTTP thread: {}", e.what()));
  }
  auto transport = std::make_unique<McpHttpTransport>(std::move(to_worker), interruption, std::move(thread));
  auto client = std::make_shared<McpClient>(McpClient::Transport(std::move(transport)), trimmed, limits);
  client->start_reader(std::move(forwarded));
  return client;
}

}  // namespace torvanel::mcp
