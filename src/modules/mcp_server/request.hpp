#pragma once
// The local MCP server's request rules, apart from the sockets: the head as read line by line
// (a reader of our own, since the server answers heads a general HTTP parser refuses, such as
// "content-length: +12", and its checks run in a fixed order), the guards against browsers,
// foreign Host names and missing tokens, the JSON-RPC methods, and the exact answer bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/harness/tools/tool_result.hpp"

namespace torvanel::mcp {

struct RequestHead {
  bool bad_request_line = false;  // fewer than two words
  std::string method;
  std::string path;
  std::optional<std::string> host;
  bool from_browser = false;  // any Origin header
  std::optional<std::string> authorization;
  std::uint64_t content_length = 0;
};

// "HTTP/1.1 <code> <reason>" with the JSON content type, the length, Connection: close, body.
std::string http_answer(int code, std::string_view reason, std::string_view body);

RequestHead parse_request_line(std::string_view line);
// True for a line that is empty once its trailing CR and LF characters are gone.
bool is_blank_line(std::string_view line);
// True for a line longer than the limit once its trailing CR and LF characters are gone.
bool line_too_long(std::string_view line);
// One header line into the head; a line without a colon and unknown names change nothing.
void apply_header_line(RequestHead& head, std::string_view line);
// Unsigned decimal with an optional "+"; anything else, and an overflow, is 0.
std::uint64_t parse_content_length(std::string_view value);
// The host part is "[::1]", or "127.0.0.1" or "localhost" in any letter case.
bool is_loopback_host(std::string_view host_value);
// Every byte compared, no early exit; different lengths never match.
bool constant_time_equal(std::string_view a, std::string_view b);

// The answer that ends the request before its body is read (bad request line, Origin, Host,
// token, path, method, size, in that order), or none when it passes.
std::optional<std::string> guard_request(const RequestHead& head, std::string_view token);

// A tool call the body asks for.
struct ToolRun {
  std::string name;
  json arguments;
};

// What a body comes to: an answer now, or a tool call whose outcome answers request `id`.
struct MessageStep {
  std::string answer;
  std::optional<ToolRun> tool;
  json id;
};
MessageStep dispatch_message(std::string_view body, bool has_workspace_root);

// The 200 answer to a tools/call with the gate's outcome.
std::string tool_call_answer(const json& id, const harness::ToolExecutionResult& outcome);

// The tools/list catalogue: repo_map always, the file tools only with a workspace root.
json local_tool_catalogue(bool has_workspace_root);

}  // namespace torvanel::mcp
