/*
 * Turns the text of one HTTP request into the exact bytes of its answer, or into a tool call for
 * the caller to run. A RequestHead is filled by parse_request_line and then by one
 * apply_header_line per header; guard_request judges the finished head, and a body that gets past
 * it goes to dispatch_message. That step either fills answer or sets tool, and in the second case
 * tool_call_answer wraps the outcome under the step's id. The functions share no mutable state.
 */
#include "modules/mcp_server/request.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/mcp_server/local_server.hpp"

namespace torvanel::mcp {

namespace {

// The names tools/call lets through. The list is wider than the catalogue: torvgrep and
// find_by_name are accepted here but local_tool_catalogue does not list them, so a new tool
// concerns both places.
constexpr std::array<std::string_view, 6> kAcceptedTools = {"repo_map",  "list_dir",    "torvgrep",
                                                            "read_file", "grep_search", "find_by_name"};

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string error_body(std::string_view text) { return dump_json(json{{"error", text}}); }

std::string rpc_result(const json& id, json result) {
  return dump_json(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

// These failures still travel under HTTP 200, because dispatch_message wraps them with ok(); the
// code in the body is what tells the client.
std::string rpc_error(const json& id, int code, std::string message) {
  return dump_json(json{{"id", id}, {"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", std::move(message)}}}});
}

json tool_entry(std::string_view name, std::string_view description, json properties,
                std::optional<std::string_view> required) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // The key is left out altogether when no argument is mandatory, and at most one name can be
  // marked.
  if (required) schema["required"] = json::array({*required});
  return json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

json typed(std::string_view type) { return json{{"type", type}}; }

json initialize_result() {
  return json{{"protocolVersion", "2025-06-18"},
              {"capabilities",
               {{"tools", {{"listChanged", false}}},
                {"resources", {{"subscribe", false}}},
                {"prompts", {{"listChanged", false}}}}},
              {"serverInfo", {{"name", "torvanel-local-mcp"}, {"version", "0.1.0"}}}};
}

}  // namespace

std::string http_answer(int code, std::string_view reason, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", code,
      reason, body.size(), body);
}

RequestHead parse_request_line(std::string_view line) {
  RequestHead head;
  auto words = split_whitespace(line);
  // Words past the second are ignored, so "POST /mcp" does as well as "POST /mcp HTTP/1.1". The
  // flag is only noted here; guard_request turns it into the 400.
  if (words.size() < 2) {
    head.bad_request_line = true;
    return head;
  }
  head.method = std::string(words[0]);
  head.path = std::string(words[1]);
  return head;
}

bool is_blank_line(std::string_view line) { return strip_line_end(line).empty(); }

bool line_too_long(std::string_view line) { return strip_line_end(line).size() > kLocalMcpMaxLine; }

std::uint64_t parse_content_length(std::string_view value) {
  // Drops one sign only: "+12" gives 12, while "++12" and "-12" meet a non-digit in the loop and
  // give 0.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently. With out at
    // 1844674407370955161 a digit of 5 still fits, being exactly the 64-bit maximum, and a 6 makes
    // the result 0.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    out = out * 10 + digit;
  }
  return out;
}

void apply_header_line(RequestHead& head, std::string_view line) {
  // Only the first colon splits, so "Host: localhost:8080" keeps its port in the value.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = ascii_lower(trim_whitespace(line.substr(0, colon)));
  const std::string_view value = trim_whitespace(line.substr(colon + 1));
  // A repeated header overwrites the earlier value, while from_browser stays set once an Origin
  // was seen, even an empty one.
  if (name == "host") head.host = std::string(value);
  else if (name == "origin") head.from_browser = true;
  else if (name == "authorization") head.authorization = std::string(value);
  else if (name == "content-length") head.content_length = parse_content_length(value);
}

bool is_loopback_host(std::string_view value) {
  std::string_view host = value;
  // A bracketed IPv6 host is cut after its "]" before the colon rule can break it apart:
  // "[::1]:8080" becomes "[::1]". A bare "::1" takes the other branch, is cut at its first colon
  // to nothing and does not match.
  if (value.starts_with('[') && value.find(']') != std::string_view::npos) {
    host = value.substr(0, value.find(']') + 1);
  } else if (auto colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
  }
  host = trim_whitespace(host);
  return host == "[::1]" || ascii_iequals(host, "127.0.0.1") || ascii_iequals(host, "localhost");
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences gather here by OR, so the loop visits every byte wherever a mismatch lies;
  // stopping early would let the answer time tell how much of a token was right.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

std::optional<std::string> guard_request(const RequestHead& head, std::string_view token) {
  if (head.bad_request_line) return http_answer(400, "Bad Request", "");
  if (head.from_browser) return http_answer(403, "Forbidden", error_body("Browser Origin header rejected"));
  if (head.host && !is_loopback_host(*head.host))
    return http_answer(403, "Forbidden", error_body("Non-loopback Host rejected"));
  bool authorised = false;
  if (head.authorization && head.authorization->size() >= 7) {
    const std::string_view value = *head.authorization;
    if (value.starts_with("Bearer ") || value.starts_with("bearer "))
      authorised = constant_time_equal(trim_whitespace(value.substr(7)), token);
  }
  // Answered before path and method are looked at, so a caller without the token gets the same 401
  // for every path.
  if (!authorised) return http_answer(401, "Unauthorized", error_body("Invalid or missing bearer token"));
  if (head.path != "/mcp") return http_answer(404, "Not Found", "");
  if (head.method != "POST") return http_answer(405, "Method Not Allowed", "");
  if (head.content_length > kLocalMcpMaxBody) return http_answer(413, "Payload Too Large", "");
  return std::nullopt;
}

json local_tool_catalogue(bool has_workspace_root) {
  json tools = json::array();
  tools.push_back(tool_entry("repo_map", "Summarize the workspace directory structure and key files.",
                             json{{"query", typed("string")}}, std::nullopt));
  // This decides only what is listed; tools/call checks names against kAcceptedTools instead.
  if (!has_workspace_root) return tools;
  tools.push_back(tool_entry(
      "read_file", "Read a workspace file with optional 1-indexed line range.",
      json{{"path", typed("string")}, {"start_line", typed("integer")}, {"end_line", typed("integer")}}, "path"));
  tools.push_back(tool_entry("list_dir", "List files and directories inside the workspace.",
                             json{{"path", typed("string")}}, std::nullopt));
  tools.push_back(tool_entry("grep_search", "Search workspace files for literal text or regex patterns.",
                             json{{"query", typed("string")}, {"path", typed("string")}}, "query"));
  return tools;
}

MessageStep dispatch_message(std::string_view body, bool has_workspace_root) {
  MessageStep step;
  auto parsed = parse_json(body);
  if (!parsed) {
    step.answer = http_answer(400, "Bad Request",
                              R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    return step;
  }
  const json& message = *parsed;
  const auto accepted = http_answer(202, "Accepted", "");
  // In JSON-RPC a message without an id is a notification and gets no reply object, hence the bare
  // 202. Arrays and plain values leave the same way, so batches are not run. An id of null counts
  // as present.
  if (!message.is_object() || !message.contains("id")) {
    step.answer = accepted;
    return step;
  }
  const auto method_it = message.find("method");
  // A missing or non-string method becomes an empty name, which falls through to the "Method not
  // found" error.
  const std::string method = method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : "";
  if (method == "notifications/initialized") {
    step.answer = accepted;
    return step;
  }
  step.id = message.at("id");
  const json params = message.contains("params") ? message.at("params") : json::object();
  auto ok = [](std::string rpc) { return http_answer(200, "OK", rpc); };

  if (method == "initialize") step.answer = ok(rpc_result(step.id, initialize_result()));
  else if (method == "ping") step.answer = ok(rpc_result(step.id, json::object()));
  else if (method == "tools/list")
    step.answer = ok(rpc_result(step.id, json{{"tools", local_tool_catalogue(has_workspace_root)}}));
  else if (method == "prompts/list") step.answer = ok(rpc_result(step.id, json{{"prompts", json::array()}}));
  else if (method == "resources/list") step.answer = ok(rpc_result(step.id, json{{"resources", json::array()}}));
  else if (method == "tools/call") {
    std::string name;
    if (params.is_object() && params.contains("name") && params.at("name").is_string())
      name = params.at("name").get<std::string>();
    bool known = false;
    for (auto tool : kAcceptedTools) known = known || tool == name;
    if (!known) {
      step.answer = ok(rpc_error(step.id, -32601, fmt::format("Tool '{}' is not exposed by local MCP", name)));
      return step;
    }
    // The answer stays empty on this path: a set tool tells the caller to run it and to reply
    // through tool_call_answer with the step's id.
    ToolRun run;
    run.name = std::move(name);
    run.arguments = params.contains("arguments") ? params.at("arguments") : json::object();
    step.tool = std::move(run);
  } else {
    step.answer = ok(rpc_error(step.id, -32601, fmt::format("Method not found: {}", method)));
  }
  return step;
}

std::string tool_call_answer(const json& id, const harness::ToolExecutionResult& outcome) {
  std::string text;
  if (outcome.success)
    text = outcome.result.is_string() ? outcome.result.get<std::string>() : dump_json_pretty(outcome.result);
  else text = outcome.error.value_or("Tool error");
  json content = json::array({json{{"type", "text"}, {"text", std::move(text)}}});
  // A tool that ran and failed is still a JSON-RPC result, marked by isError; rpc_error is kept
  // for calls that were never started.
  return http_answer(200, "OK", rpc_result(id, json{{"content", std::move(content)}, {"isError", !outcome.success}}));
}

}  // namespace torvanel::mcp
